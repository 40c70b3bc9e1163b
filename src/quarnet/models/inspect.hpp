#pragma once
// Records the program assembles itself: the issue inspection, the
// dependency timeline, the compact link listing, and the timeline settings.
// They are written, never read back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "quarnet/models/comment.hpp"
#include "quarnet/models/issue.hpp"
#include "quarnet/models/link.hpp"
#include "quarnet/models/sprint.hpp"
#include "quarnet/models/work_item.hpp"

namespace quarnet::models {

/// Everything the inspection of one issue gathered. A part that failed to
/// be fetched stays empty and adds a text to `warnings`.
struct IssueInspect {
    Issue issue;
    std::vector<IssueComment> comments;
    std::vector<WorkItem> work_items;
    std::vector<Sprint> sprints;
    std::vector<IssueLink> links;
    std::vector<std::string> warnings;

    friend bool operator==(const IssueInspect&, const IssueInspect&) = default;
};
const base::json::RecordSpec& json_record(const IssueInspect*);

/// One issue placed on the timeline; days are "YYYY-MM-DD" (UTC).
struct TimelineEntry {
    std::string id;
    std::string summary;
    std::optional<std::string> start_date;
    std::optional<std::int64_t> estimation_minutes;
    std::optional<std::string> end_date;
    /// True for an end taken from the due-date field, false for a computed one.
    std::optional<bool> end_date_stored;
    std::optional<std::string> assignee;
    std::vector<std::string> dependencies;
    std::optional<std::string> parent;
    std::vector<std::string> children;

    friend bool operator==(const TimelineEntry&, const TimelineEntry&) = default;
};
const base::json::RecordSpec& json_record(const TimelineEntry*);

struct Timeline {
    std::vector<TimelineEntry> entries;

    friend bool operator==(const Timeline&, const Timeline&) = default;
};
const base::json::RecordSpec& json_record(const Timeline*);

/// One link slot in compact form.
struct IssueLinkSummary {
    std::string link_type;
    std::string direction;
    std::optional<std::string> verb;
    /// Readable ids of the linked issues.
    std::vector<std::string> targets;

    friend bool operator==(const IssueLinkSummary&, const IssueLinkSummary&) = default;
};
const base::json::RecordSpec& json_record(const IssueLinkSummary*);

/// Which custom fields and link verbs a timeline reads. No JSON form.
struct TimelineConfig {
    std::string start_field = "Start date";
    std::string estimation_field = "Estimation";
    /// A stored due date is preferred over a computed end.
    std::string due_field = "Due date";
    std::string assignee_field = "Assignee";
    std::string dependency_link = "depends on";
    std::string aggregation_link = "parent for";
    /// Working minutes per day, turning an estimation into calendar days.
    std::int64_t minutes_per_day = 480;

    friend bool operator==(const TimelineConfig&, const TimelineConfig&) = default;
};

}  // namespace quarnet::models
