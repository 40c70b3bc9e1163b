#pragma once
// Reply records private to the REST operations: read, never written.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "quarnet/models/issue.hpp"
#include "quarnet/models/link.hpp"

namespace quarnet::api {

/// The reply of the custom-field listing of one issue.
struct CustomFieldsOnly {
    std::vector<models::CustomField> custom_fields;
};
const base::json::RecordSpec& json_record(const CustomFieldsOnly*);

/// One issue assigned to the current user, for the work check. The rows'
/// `updated` key is skipped.
struct AssignedIssue {
    std::string id_readable;
    std::string summary;
};
const base::json::RecordSpec& json_record(const AssignedIssue*);

/// The day of one work item (epoch milliseconds, UTC), for the work check.
struct WorkItemDateOnly {
    std::int64_t date = 0;
};
const base::json::RecordSpec& json_record(const WorkItemDateOnly*);

/// One issue as the timeline reads it.
struct RawTimelineIssue {
    std::string id_readable;
    std::string summary;
    std::vector<models::CustomField> custom_fields;
    std::vector<models::IssueLink> links;
};
const base::json::RecordSpec& json_record(const RawTimelineIssue*);

namespace timeline_ids {

/// One row of an issue search that asks for ids only.
struct IdOnly {
    std::string id_readable;
};
const base::json::RecordSpec& json_record(const IdOnly*);

}  // namespace timeline_ids

}  // namespace quarnet::api
