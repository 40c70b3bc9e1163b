/*
 * Turns a selection of issues into timeline rows. build_timeline settles the ids first, then reads
 * the issues one after another and hands each reply to timeline_entry_from_issue, which sends no
 * requests and finds its data by the names in the config. The helpers return nothing for a value
 * of the wrong shape, so odd data leaves a gap in one row, whereas a failed request raises and
 * drops the rows built so far.
 */
#include "quarnet/api/timeline.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"
#include "quarnet/api/pages.hpp"
#include "quarnet/api/path.hpp"
#include "quarnet/duration.hpp"
#include "quarnet/output.hpp"

namespace quarnet::api {
namespace {

// What the row builder reads has to be asked for here: without `minutes`, for instance,
// estimations would come out empty, and with them the ends computed from them.
constexpr std::string_view kTimelineIssueFields =
    "idReadable,summary,customFields(name,value(login,fullName,presentation,name,minutes)),"
    "links(direction,linkType(name,sourceToTarget,targetToSource),issues(idReadable))";

using base::json::Raw;

/// The first field named `name` exactly; later namesakes are never looked at.
const Raw* field_value(const std::vector<models::CustomField>& fields, const std::string& name) {
    // The result points into `fields`, so the issue must outlive it.
    for (const models::CustomField& field : fields) {
        if (field.name == name) {
            return &field.value;
        }
    }
    return nullptr;
}

/// An integer that fits a signed 64-bit value; fractions and larger numbers are not.
std::optional<std::int64_t> whole_number(const Raw& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Without this bound the cast would wrap: 9223372036854775808, one past the signed
        // maximum, would become a negative number.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<std::int64_t> member_number(const Raw& value, const char* key) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto found = value.find(key);
    return found == value.end() ? std::nullopt : whole_number(*found);
}

/// A date field: its value as a number, or, when the value is no number,
/// the number under its `value` member.
std::optional<std::int64_t> date_of(const Raw* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    // A fraction or an oversized number ends here with no date; the object lookup is only for
    // values that are not numbers.
    if (value->is_number()) {
        return whole_number(*value);
    }
    return member_number(*value, "value");
}

// A missing verb becomes an empty text, which matches a configured verb only if that is empty as
// well.
std::string lower_or_empty(const std::optional<std::string>& text) {
    return text ? base::text::ascii_lower(*text) : std::string();
}

void place_links(const std::vector<models::IssueLink>& links, const models::TimelineConfig& config,
                 models::TimelineEntry& entry) {
    const std::string dependency = base::text::ascii_lower(config.dependency_link);
    const std::string aggregation = base::text::ascii_lower(config.aggregation_link);
    for (const models::IssueLink& link : links) {
        const std::string outward = lower_or_empty(link.link_type.source_to_target);
        const std::string inward = lower_or_empty(link.link_type.target_to_source);
        // The verb is the link type's wording as seen from this issue. Say the type reads "parent
        // for" outward and "subtask of" inward, and aggregation_link is "Parent for": an OUTWARD
        // link has the verb "parent for" and its issues become children, while an INWARD one has
        // "subtask of" and leads to the parent. Any direction other than exactly "INWARD" counts
        // as outward.
        const std::string& verb = link.direction == "INWARD" ? inward : outward;
        if (verb == dependency) {
            for (const models::Issue& issue : link.issues) {
                entry.dependencies.push_back(issue.id_readable);
            }
        }
        // Either wording identifies the aggregation type, whichever side this issue is on; the
        // verb then tells the sides apart. Testing the verb alone would miss the parents.
        if (outward != aggregation && inward != aggregation) {
            continue;
        }
        if (verb == aggregation) {
            for (const models::Issue& issue : link.issues) {
                entry.children.push_back(issue.id_readable);
            }
        } else if (!entry.parent && !link.issues.empty()) {
            // Only the first issue of the first such link is taken; a parent already set is not
            // replaced.
            entry.parent = link.issues.front().id_readable;
        }
    }
}

}  // namespace

boost::asio::awaitable<std::vector<std::string>> resolve_timeline_ids(const client::Client& client,
                                                                      TimelineSelector selector) {
    // A given list is handed back without a request, repeats included.
    if (auto* given = std::get_if<TimelineSelector::Ids>(&selector.choice)) {
        co_return std::move(given->ids);
    }
    const auto& query = std::get<TimelineSelector::Query>(selector.choice);
    const auto rows = co_await fetch_all_pages<timeline_ids::IdOnly>(
        client, fmt::format("/api/issues?fields=idReadable&query={}", query_value(query.text, "query")));
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) {
        ids.push_back(row.id_readable);
    }
    co_return ids;
}

boost::asio::awaitable<models::Timeline> build_timeline(const client::Client& client, TimelineSelector selector,
                                                        models::TimelineConfig config) {
    // Given ids are checked before the first request; ids from a query are
    // checked as they come.
    if (const auto* given = std::get_if<TimelineSelector::Ids>(&selector.choice)) {
        // The encoded text is dropped and built again for each request below; the call is made for
        // the ApiError it raises on an unusable id.
        for (const std::string& id : given->ids) {
            segment(id, "issue id");
        }
    }
    const std::vector<std::string> ids = co_await resolve_timeline_ids(client, std::move(selector));
    models::Timeline timeline;
    timeline.entries.reserve(ids.size());
    for (const std::string& id : ids) {
        const auto issue = co_await client.get_json<RawTimelineIssue>(
            fmt::format("/api/issues/{}?fields={}", segment(id, "issue id"), kTimelineIssueFields));
        timeline.entries.push_back(timeline_entry_from_issue(issue, config));
    }
    co_return timeline;
}

models::TimelineEntry timeline_entry_from_issue(const RawTimelineIssue& issue, const models::TimelineConfig& config) {
    models::TimelineEntry entry;
    entry.id = issue.id_readable;
    entry.summary = issue.summary;

    const std::optional<std::int64_t> start = date_of(field_value(issue.custom_fields, config.start_field));
    const std::optional<std::int64_t> due = date_of(field_value(issue.custom_fields, config.due_field));
    // An absent field and one without whole `minutes` both leave the estimation unset.
    if (const Raw* estimation = field_value(issue.custom_fields, config.estimation_field)) {
        entry.estimation_minutes = member_number(*estimation, "minutes");
    }
    if (const Raw* assignee = field_value(issue.custom_fields, config.assignee_field)) {
        const std::vector<std::string> names = output::extract_assignee_names(*assignee);
        if (!names.empty()) {
            // Several assignees share one text, such as "Ann, Bob"; with no names the assignee
            // stays unset rather than becoming an empty text.
            entry.assignee = fmt::format("{}", fmt::join(names, ", "));
        }
    }

    std::optional<std::int64_t> end;
    bool stored = false;
    // A due date wins over the estimation and needs no start. Without one, the end takes both a
    // start and an estimation: a row with only a start shows no end.
    if (due) {
        end = due;
        stored = true;
    } else if (start && entry.estimation_minutes) {
        // Absent for a non-positive estimation and for an end past the 64-bit range.
        end = duration::estimated_end_ms(*start, *entry.estimation_minutes, config.minutes_per_day);
    }
    if (start) {
        entry.start_date = output::format_ymd_utc(*start);
    }
    if (end) {
        entry.end_date = output::format_ymd_utc(*end);
        // The flag describes the end date shown, so it goes only with one.
        if (entry.end_date) {
            entry.end_date_stored = stored;
        }
    }

    place_links(issue.links, config, entry);
    return entry;
}

}  // namespace quarnet::api
