/*
 * Builds the text of an issue's history in memory, without requests or output of its own. `render`
 * adds one `line` per activity, which pads author, category and field into columns and passes both
 * sides of the change to `summarize`. That takes a short text for each value from `summarize_one`
 * and limits the result.
 */
#include "qorm/commands/issue/history_view.hpp"

#include <cstddef>

#include <fmt/format.h>

#include "base/text.hpp"
#include "qorm/presentation/compact_text.hpp"
#include "quarnet/output.hpp"

namespace qorm::commands::issue::history {
namespace {

constexpr std::size_t kSummaryBytes = 60;

/// `text` with blanks after it up to `width` characters (not bytes, not
/// terminal columns); a longer text is kept whole.
std::string pad_right(std::string_view text, std::size_t width) {
    // Steps by the decoded length of each character: `Zoë` has 4 bytes but 3 characters, so a
    // width of 5 adds two blanks.
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); at += base::text::decode_utf8_at(text, at).length) ++characters;
    std::string out(text);
    if (characters < width) out.append(width - characters, ' ');
    return out;
}

std::string shortened(const std::string& text) {
    return text.empty() ? "-" : presentation::compact_text(text, kSummaryBytes);
}

std::string line(const quarnet::models::Activity& activity) {
    // A missing field and a field with an empty name both show as `-`, which keeps the column
    // filled.
    const std::string field = activity.field && !activity.field->name.empty() ? activity.field->name : "-";
    return fmt::format("  {} {} {} {} {} -> {}\n", quarnet::output::format_millis(activity.timestamp),
                       pad_right(quarnet::output::author_name(activity.author), 25),
                       pad_right(activity.category.id, 22), pad_right(field, 14), summarize(activity.removed),
                       summarize(activity.added));
}

}  // namespace

std::string render(std::string_view issue_id, const std::vector<quarnet::models::Activity>& activities) {
    if (activities.empty()) return fmt::format("No activities for {} in the requested window.\n", issue_id);
    std::string out = fmt::format("Activity history for {} ({} entries):\n\n", issue_id, activities.size());
    for (const auto& activity : activities) out += line(activity);
    return out;
}

std::string summarize(const base::json::Raw& value) {
    if (value.is_null()) return "-";
    if (!value.is_array()) return shortened(summarize_one(value));
    // The limit applies to the joined text, not to each element, so all elements share the 60
    // bytes. An empty array joins to nothing and comes out as `-`, just like null.
    std::string joined;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += summarize_one(value[i]);
    }
    return shortened(joined);
}

std::string summarize_one(const base::json::Raw& value) {
    if (value.is_object()) {
        // The key order is the preference: an object with both `name` and `text` shows its name.
        for (const char* key : {"shortName", "localizedName", "name", "text"}) {
            const auto member = value.find(key);
            if (member != value.end() && member->is_string() && !member->get_ref<const std::string&>().empty()) {
                return member->get<std::string>();
            }
        }
    }
    return quarnet::output::presentation(value);
}

}  // namespace qorm::commands::issue::history
