/*
 * Ties the reply structs to their JSON keys, one table for each struct. The pointer parameter is
 * unnamed and never read: its type alone selects the overload. Each table is a function-local
 * static, built on the first call, so the returned reference stays valid for later callers. A
 * readable id is marked required wherever it occurs, while the other fields are defaulted.
 */
#include "quarnet/api/records.hpp"

namespace quarnet::api {

using base::json::field;
using enum base::json::ReadRule;
using enum base::json::WriteRule;

const base::json::RecordSpec& json_record(const CustomFieldsOnly*) {
    static const auto spec = base::json::record<CustomFieldsOnly>("CustomFieldsOnly", {
        field<&CustomFieldsOnly::custom_fields>("customFields", defaulted, not_written),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const AssignedIssue*) {
    static const auto spec = base::json::record<AssignedIssue>("AssignedIssue", {
        field<&AssignedIssue::id_readable>("idReadable", required, not_written),
        field<&AssignedIssue::summary>("summary", defaulted, not_written),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const WorkItemDateOnly*) {
    static const auto spec = base::json::record<WorkItemDateOnly>("WorkItemDateOnly", {
        field<&WorkItemDateOnly::date>("date", defaulted, not_written),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const RawTimelineIssue*) {
    static const auto spec = base::json::record<RawTimelineIssue>("RawTimelineIssue", {
        field<&RawTimelineIssue::id_readable>("idReadable", required, not_written),
        field<&RawTimelineIssue::summary>("summary", defaulted, not_written),
        field<&RawTimelineIssue::custom_fields>("customFields", defaulted, not_written),
        field<&RawTimelineIssue::links>("links", defaulted, not_written),
    });
    return spec;
}

// The qualified name is needed because this overload is declared in timeline_ids beside IdOnly,
// where argument-dependent lookup finds it. It also lets IdOnly stand unqualified from here on.
const base::json::RecordSpec& timeline_ids::json_record(const IdOnly*) {
    static const auto spec = base::json::record<IdOnly>("IdOnly", {
        field<&IdOnly::id_readable>("idReadable", required, not_written),
    });
    return spec;
}

}  // namespace quarnet::api
