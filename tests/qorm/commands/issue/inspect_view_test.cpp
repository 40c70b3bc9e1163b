/*
 * Checks the text that render builds from an IssueInspect filled in by hand, with no tracker
 * involved. Tests start from a bare issue, add the data they are about and compare either the
 * whole text or a slice cut out between section headers. Sections keep a fixed order and show
 * "(none)" when they have no rows, whereas the warnings section appears only when there are
 * warnings. Because slices are found by searching for header text, renaming or moving a section
 * breaks the helpers as well as the expectations.
 */
#include "qorm/commands/issue/inspect_view.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

using qorm::commands::issue::inspect::render;
using quarnet::models::Author;
using quarnet::models::CustomField;
using quarnet::models::IssueInspect;
using Raw = base::json::Raw;

constexpr std::int64_t kNov14 = 1700000000000;  // 2023-11-14 22:13 UTC

// Sets just the id and summary, so every other part of the rendered text comes from the fallbacks.
IssueInspect bare() {
    IssueInspect inspect;
    inspect.issue.id_readable = "ABC-1";
    inspect.issue.summary = "Crash on start";
    return inspect;
}

// Everything after the Fields section header up to the Sprints section.
std::string fields_of(const std::string& text) {
    // 8 is the length of "Fields:\n", which puts the start at the first row.
    const auto from = text.find("Fields:\n") + 8;
    // The match begins at the newline of the blank line before Sprints, so the slice keeps the
    // newline that ends its last row.
    return text.substr(from, text.find("\nSprints:") - from);
}

TEST(InspectRender, BareIssue) {
    EXPECT_EQ(render(bare()),
              "ABC-1: Crash on start\n"
              "\n"
              "Description:\n"
              "  (none)\n"
              "\n"
              "Fields:\n"
              "  Type:        N/A\n"
              "  State:       N/A\n"
              "  Priority:    N/A\n"
              "  Assignee:    N/A\n"
              "  Estimation:  N/A\n"
              "  Spent time:  N/A\n"
              "\n"
              "Sprints:\n"
              "  (none)\n"
              "\n"
              "Recent comments:\n"
              "  (none)\n"
              "\n"
              "Recent work items:\n"
              "  (none)\n"
              "\n"
              "Links:\n"
              "  (none)\n");
}

TEST(InspectRender, DescriptionLines) {
    // Each line is indented by two spaces, empty ones included, and CRLF counts as one line break.
    // A final newline ends the last line without opening another, so "one\n" gives one row and
    // "one\n\n" gives two. A lone newline is one empty line, not "(none)".
    const std::pair<std::string, std::string> rows[] = {
        {"a\r\n\r\nb", "  a\n  \n  b\n"},
        {"one\n", "  one\n"},
        {"one\n\n", "  one\n  \n"},
        {"\n", "  \n"},
        {" keep  spaces ", "   keep  spaces \n"},
    };
    for (const auto& [description, expected] : rows) {
        IssueInspect inspect = bare();
        inspect.issue.description = description;
        const std::string text = render(inspect);
        // 13 is the length of "Description:\n".
        const auto from = text.find("Description:\n") + 13;
        EXPECT_EQ(text.substr(from, text.find("\nFields:") - from), expected) << description;
    }
}

TEST(InspectRender, FieldRows) {
    IssueInspect inspect = bare();
    // Rows follow the view's own order, not the order given here. An empty presentation falls
    // through to the name, and with both empty the row reads N/A. The first State wins over the
    // later one, and Assignee wins over Assignee(s) although it comes later in the list.
    inspect.issue.custom_fields = {
        {"Assignee(s)", Raw::parse(R"([{"fullName":"Ann A"},{"fullName":"Bob B"}])")},
        {"State", Raw::parse(R"({"name":"Open","presentation":""})")},
        {"Priority", Raw::parse(R"({"presentation":"","name":""})")},
        {"Assignee", Raw::parse(R"({"login":"jd","fullName":"Jane Doe"})")},
        {"Estimation", Raw::parse(R"({"minutes":90,"presentation":"1h 30m"})")},
        {"Spent time", Raw()},
        {"State", Raw::parse(R"({"name":"Later"})")},
    };
    EXPECT_EQ(fields_of(render(inspect)),
              "  Type:        N/A\n"
              "  State:       Open\n"
              "  Priority:    N/A\n"
              "  Assignee:    Jane Doe\n"
              "  Estimation:  1h 30m\n"
              "  Spent time:  N/A\n");
    // With no plain Assignee field, Assignee(s) fills the row and its full names are joined with a
    // comma.
    inspect.issue.custom_fields = {{"Assignee(s)", Raw::parse(R"([{"fullName":"Ann A"},{"fullName":"Bob B"}])")}};
    EXPECT_NE(fields_of(render(inspect)).find("  Assignee:    Ann A, Bob B\n"), std::string::npos);
}

TEST(InspectRender, CommentsWorkItemsAndLinks) {
    IssueInspect inspect = bare();
    inspect.sprints = {{.name = "Sprint 1"}, {.name = "Sprint 2", .is_current = true}};
    // A comment without a creation time prints "-", while a time of 0 prints "unknown-date". The
    // author falls back from full name to login to "unknown". Runs of spaces, newlines and tabs
    // shrink to one space, and 200 characters are cut to 177 plus "...", which makes 180.
    inspect.comments = {
        {.id = "c1", .created = kNov14, .text = "first", .author = {"jd", "Jane Doe"}},
        {.id = "c2", .text = "no  date\n\tat all", .author = {"bob", ""}},
        {.id = "c3", .created = 0, .text = std::string(200, 'x'), .author = {}},
    };
    // A presentation is printed as given, even "5m!"; without one, 90 minutes become "1h 30m".
    // Zero minutes give an empty duration, which leaves two spaces before Ann. INT64_MAX checks
    // that the extreme value prints as plain minutes without overflowing.
    inspect.work_items = {
        {.date = kNov14, .duration = {.minutes = 90, .presentation = ""}, .author = {"jd", ""}, .text = "fix"},
        {.date = 0, .duration = {.minutes = 0, .presentation = ""}, .author = {"", "Ann"}, .text = ""},
        {.date = kNov14, .duration = {.minutes = 5, .presentation = "5m!"}, .author = {}, .text = "t"},
        {.date = kNov14, .duration = {.minutes = INT64_MAX, .presentation = ""}, .author = {}, .text = "huge"},
    };
    quarnet::models::IssueLink relates;
    relates.link_type = {.name = "Relates", .localized_name = ""};
    relates.issues = {{.id_readable = "ABC-2", .summary = "Other"}, {.id_readable = "ABC-3", .summary = "Done", .resolved = 5}};
    quarnet::models::IssueLink verb_only;
    // The label is the type name if there is one, here the inward verb in its place, and "linked"
    // when the type has neither.
    verb_only.link_type = {.name = "", .target_to_source = "is required for"};
    verb_only.issues = {{.id_readable = "XY-9", .summary = ""}};
    quarnet::models::IssueLink nameless;
    nameless.issues = {{.id_readable = "XY-10", .summary = "s"}};
    // A link without issues adds no row, so Duplicate must not show up between the others.
    quarnet::models::IssueLink empty;
    empty.link_type = {.name = "Duplicate"};
    inspect.links = {relates, empty, verb_only, nameless};
    inspect.warnings = {"sprints: boom", "links: skipped entry 1: bad"};

    const std::string text = render(inspect);
    // Starting at Sprints leaves out the header, description and fields, which the other tests
    // cover.
    const std::string tail = text.substr(text.find("\nSprints:"));
    EXPECT_EQ(tail,
              "\nSprints:\n"
              "  - Sprint 1\n"
              "  - Sprint 2 [current]\n"
              "\n"
              "Recent comments:\n"
              "  - 2023-11-14 22:13 Jane Doe: first\n"
              "  - - bob: no date at all\n"
              "  - unknown-date unknown: " + std::string(177, 'x') + "...\n"
              "\n"
              "Recent work items:\n"
              "  - 2023-11-14 22:13 1h 30m jd: fix\n"
              "  - unknown-date  Ann: \n"
              "  - 2023-11-14 22:13 5m! unknown: t\n"
              "  - 2023-11-14 22:13 9223372036854775807m unknown: huge\n"
              "\n"
              "Links:\n"
              "  - Relates: ABC-2 Other\n"
              "  - Relates: ABC-3 Done [resolved]\n"
              "  - is required for: XY-9 \n"
              "  - linked: XY-10 s\n"
              "\n"
              "Warnings:\n"
              "  - sprints: boom\n"
              "  - links: skipped entry 1: bad\n");
}

// "(none)" depends on whether any row was printed, not on whether the list of links is empty: two
// links without issues still count as nothing to show.
TEST(InspectRender, LinksWithoutIssuesShowNone) {
    IssueInspect inspect = bare();
    quarnet::models::IssueLink empty;
    empty.link_type = {.name = "Relates"};
    inspect.links = {empty, empty};
    const std::string text = render(inspect);
    EXPECT_EQ(text.substr(text.find("\nLinks:")), "\nLinks:\n  (none)\n");
}

}  // namespace
