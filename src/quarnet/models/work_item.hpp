#pragma once
// Time spent on issues.

#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "quarnet/models/user.hpp"

namespace quarnet::models {

struct WorkDuration {
    std::int64_t minutes = 0;
    /// The tracker's text form of the same duration; empty when not sent.
    std::string presentation;

    friend bool operator==(const WorkDuration&, const WorkDuration&) = default;
};
const base::json::RecordSpec& json_record(const WorkDuration*);

/// A work item as an issue inspection lists it, without its id.
struct WorkItem {
    /// The day of the work, epoch milliseconds (UTC).
    std::int64_t date = 0;
    WorkDuration duration;
    Author author;
    std::string text;

    friend bool operator==(const WorkItem&, const WorkItem&) = default;
};
const base::json::RecordSpec& json_record(const WorkItem*);

/// A work item with the id a deletion names.
struct WorkItemFull {
    std::string id;
    std::int64_t date = 0;
    WorkDuration duration;
    Author author;
    std::string text;

    friend bool operator==(const WorkItemFull&, const WorkItemFull&) = default;
};
const base::json::RecordSpec& json_record(const WorkItemFull*);

}  // namespace quarnet::models
