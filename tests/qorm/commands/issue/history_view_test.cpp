/*
 * Checks the text form of an activity list without a tracker: first how a single added or removed
 * value is shortened to one line, then how whole rows are laid out in columns. The rows are built
 * by a small helper, and individual fields are changed afterwards where a case needs it.
 */
#include "qorm/commands/issue/history_view.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qorm::commands::issue::history::render;
using qorm::commands::issue::history::summarize;
using quarnet::models::Activity;
using quarnet::models::ActivityField;
using Raw = base::json::Raw;

constexpr std::int64_t kMay1 = 1714555800000;  // 2024-05-01 09:30 UTC

// The author goes into the full name and the login stays unset, so the login fallback needs a case
// that sets it by hand. Passing nullopt leaves the field absent, which differs from a field with
// an empty name.
Activity activity(std::string author, std::string category, std::optional<std::string> field, Raw removed, Raw added) {
    Activity a;
    a.id = "1-1";
    a.timestamp = kMay1;
    a.author.full_name = std::move(author);
    a.category.id = std::move(category);
    if (field) a.field = ActivityField{*field, std::nullopt};
    a.removed = std::move(removed);
    a.added = std::move(added);
    return a;
}

TEST(HistorySummarize, Values) {
    // 70 bytes is past the limit, so the result is 57 of them plus three dots.
    const std::string long_text(70, 'x');
    // 28 two-byte letters are 56 bytes; the 29th would pass 57.
    std::string letters;
    for (int i = 0; i < 40; ++i) letters += "é";
    // Among an object's names the order is shortName, localizedName, then name, and empty or
    // non-string ones are passed over. An object with no usable name is shown as compact JSON. A
    // null inside a list adds an empty part, giving ", b", but a list that comes out empty as a
    // whole shows "-". Runs of whitespace, newlines included, shrink to one space.
    const std::pair<Raw, std::string> cases[] = {
        {nullptr, "-"},
        {Raw::array(), "-"},
        {Raw::parse(R"("Open")"), "Open"},
        {Raw::parse(R"("")"), "-"},
        {Raw::parse("true"), "true"},
        {Raw::parse("42"), "42"},
        {Raw::parse(R"({"shortName":"","name":"Bug","text":"t"})"), "Bug"},
        {Raw::parse(R"({"shortName":"S","localizedName":"L","name":"N"})"), "S"},
        {Raw::parse(R"({"localizedName":"L","name":"N"})"), "L"},
        {Raw::parse(R"({"name":7,"text":"typed"})"), "typed"},
        {Raw::parse(R"({"id":"9-1"})"), R"({"id":"9-1"})"},
        {Raw::parse(R"({"presentation":"P"})"), "P"},
        {Raw::parse(R"([{"name":"a"},{"name":"b"}])"), "a, b"},
        {Raw::parse(R"([null,{"name":"b"}])"), ", b"},
        {Raw::parse(R"([[1,2],"x"])"), "[1,2], x"},
        {Raw::parse(R"([null])"), "-"},
        {Raw::parse(R"("line one\nline  two")"), "line one line two"},
        {Raw(long_text), std::string(57, 'x') + "..."},
        {Raw(letters), [] { std::string s; for (int i = 0; i < 28; ++i) s += "é"; return s + "..."; }()},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(summarize(value), expected) << value.dump();
}

TEST(HistoryRender, EmptyAndHeader) {
    EXPECT_EQ(render("A-1", {}), "No activities for A-1 in the requested window.\n");
    // An absent field, a null and an empty array each show as "-".
    EXPECT_EQ(render("A-1", {activity("Ann", "CommentsCategory", std::nullopt, nullptr, Raw::array())}),
              "Activity history for A-1 (1 entries):\n"
              "\n"
              "  2024-05-01 09:30 Ann                       CommentsCategory       -              - -> -\n");
}

TEST(HistoryRender, ColumnsPadByCharacters) {
    // No author, no category, an empty field name and, below, a zero timestamp: the row falls back
    // to "unknown", blanks, "-" and "unknown-date".
    Activity unknown = activity("", "", std::string(""), Raw("Open"), Raw("Done"));
    unknown.timestamp = 0;
    Activity login = activity("", "CustomFieldCategory", std::string("State"), Raw("Open"), Raw("Done"));
    login.author.login = "ann";
    const std::vector<Activity> list = {
        activity("Zoë Ångström", "CustomFieldCategory", std::string("Priorité"), Raw("Low"), Raw("High")),
        unknown,
        login,
        activity(std::string(30, 'A'), "SummaryCategory", std::string("summary"), nullptr, Raw("New")),
    };
    // The author, category and field columns are 25, 22 and 14 characters wide. "Zoë Ångström" is
    // 12 characters but 15 bytes, so padding by bytes would shift its row. The 30-letter author is
    // not cut; it pushes the rest of its row to the right.
    EXPECT_EQ(render("A-1", list),
              "Activity history for A-1 (4 entries):\n"
              "\n"
              "  2024-05-01 09:30 Zoë Ångström              CustomFieldCategory    Priorité       Low -> High\n"
              "  unknown-date unknown" + std::string(18 + 1 + 22 + 1, ' ') + "-              Open -> Done\n"
              "  2024-05-01 09:30 ann                       CustomFieldCategory    State          Open -> Done\n"
              "  2024-05-01 09:30 " + std::string(30, 'A') + " SummaryCategory        summary        - -> New\n");
}

}  // namespace
