/*
 * Formats a fetched issue record as text in sections, appending to one string in a fixed order.
 * Small helpers write the titles, the `(none)` line and the description, while `render` sets the
 * order and fills the lists. Sections stay visible when they are empty, except the warnings, which
 * appear only if there are some. The finished string goes back to the caller, who prints it.
 */
#include "qorm/commands/issue/inspect_view.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "qorm/presentation/compact_text.hpp"
#include "quarnet/duration.hpp"
#include "quarnet/output.hpp"

namespace qorm::commands::issue::inspect {
namespace {

using quarnet::models::IssueInspect;

// Applied to comments and to work items separately, so up to ten entries can appear in all.
constexpr std::size_t kRecent = 5;
constexpr std::size_t kTextMax = 180;

// One line of the fields section: the printed label and the field names that may supply its value.
// `label` is a view, so it must point to text that outlives the row, such as a literal.
struct FieldRow {
    std::string_view label;
    std::vector<std::string> names;
};

// Built on the first call and shared by later ones. The order here is the order of the printed
// lines.
const std::vector<FieldRow>& field_rows() {
    static const std::vector<FieldRow> rows = {
        {"Type", {"Type"}},
        {"State", {"State"}},
        {"Priority", {"Priority"}},
        {"Assignee", {"Assignee", "Assignee(s)"}},
        {"Estimation", {"Estimation"}},
        {"Spent time", {"Spent time"}},
    };
    return rows;
}

// The leading line break leaves a blank line above the title, provided the text so far ends with a
// line break; whatever is appended before a section must keep to that.
void section(std::string& out, std::string_view title) {
    out += '\n';
    out += title;
    out += '\n';
}

void none(std::string& out) { out += "  (none)\n"; }

// Indents each line by two blanks and drops a carriage return at its end. `a\r\n\nb` gives three
// lines, the middle one blank but for the indent; a final line break adds no further line.
void description(std::string& out, std::string_view text) {
    section(out, "Description:");
    if (text.empty()) return none(out);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view piece = text.substr(0, end);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        out += "  ";
        out += piece;
        out += '\n';
        // Must come before the next step: `npos + 1` wraps to 0, so nothing would be removed and
        // the loop would never end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// The tracker's own text first; else the minutes humanized. Minutes too large
// to count in seconds are shown as minutes rather than wrapped around.
std::string work_duration(const quarnet::models::WorkDuration& duration) {
    if (!duration.presentation.empty()) return duration.presentation;
    if (duration.minutes <= 0) return {};
    std::int64_t seconds = 0;
    // The builtin returns true when the product does not fit; 90 minutes fit and give 5400
    // seconds.
    if (__builtin_mul_overflow(duration.minutes, std::int64_t{60}, &seconds)) {
        return fmt::format("{}m", duration.minutes);
    }
    return quarnet::duration::humanize_duration(std::chrono::seconds(seconds));
}

// Takes the first wording that is present and not empty, ending in a fixed word, so a link line
// has a label in every case.
std::string link_label(const quarnet::models::IssueLinkType& type) {
    if (type.localized_name && !type.localized_name->empty()) return *type.localized_name;
    if (!type.name.empty()) return type.name;
    if (type.target_to_source && !type.target_to_source->empty()) return *type.target_to_source;
    return "linked";
}

}  // namespace

std::string render(const IssueInspect& inspect) {
    using quarnet::output::author_name;
    using quarnet::output::format_millis;
    std::string out = fmt::format("{}: {}\n", inspect.issue.id_readable, inspect.issue.summary);

    description(out, inspect.issue.description);

    section(out, "Fields:");
    for (const FieldRow& row : field_rows()) {
        std::string value = quarnet::output::custom_field_presentation(inspect.issue.custom_fields, row.names);
        if (value.empty()) value = "N/A";
        // Label and colon are joined before padding so that the width covers both: `Type:` has 5
        // characters and gets 7 blanks, which lines the values up.
        out += fmt::format("  {:<12} {}\n", fmt::format("{}:", row.label), value);
    }

    section(out, "Sprints:");
    if (inspect.sprints.empty()) none(out);
    for (const auto& sprint : inspect.sprints) {
        out += fmt::format("  - {}{}\n", sprint.name, sprint.is_current ? " [current]" : "");
    }

    section(out, "Recent comments:");
    if (inspect.comments.empty()) none(out);
    for (const auto& comment : quarnet::output::tail(inspect.comments, kRecent)) {
        // A comment without a creation time shows `-` in its place; the optional must not be read
        // when unset.
        out += fmt::format("  - {} {}: {}\n", comment.created ? format_millis(*comment.created) : "-",
                           author_name(comment.author), presentation::compact_text(comment.text, kTextMax));
    }

    section(out, "Recent work items:");
    if (inspect.work_items.empty()) none(out);
    for (const auto& item : quarnet::output::tail(inspect.work_items, kRecent)) {
        out += fmt::format("  - {} {} {}: {}\n", format_millis(item.date), work_duration(item.duration),
                           author_name(item.author), presentation::compact_text(item.text, kTextMax));
    }

    section(out, "Links:");
    // Tracks printed issues, not link entries: an entry without issues prints nothing, so a test
    // for empty `links` could leave the section with a title alone.
    bool any_link = false;
    for (const auto& link : inspect.links) {
        const std::string label = link_label(link.link_type);
        for (const auto& linked : link.issues) {
            out += fmt::format("  - {}: {} {}{}\n", label, linked.id_readable, linked.summary,
                               linked.resolved ? " [resolved]" : "");
            any_link = true;
        }
    }
    if (!any_link) none(out);

    if (!inspect.warnings.empty()) {
        section(out, "Warnings:");
        for (const auto& warning : inspect.warnings) out += fmt::format("  - {}\n", warning);
    }
    return out;
}

}  // namespace qorm::commands::issue::inspect
