/*
 * Binds the members of the issue history records to their JSON keys, each with one rule for
 * reading and one for writing. Each function builds its table on the first call and returns the
 * same object afterwards.
 */
#include "quarnet/models/activity.hpp"

namespace quarnet::models {

using base::json::field;
using enum base::json::ReadRule;
using enum base::json::WriteRule;

// The pointer has no name and is never dereferenced; its type alone selects the overload.
const base::json::RecordSpec& json_record(const ActivityCategory*) {
    static const auto spec = base::json::record<ActivityCategory>("ActivityCategory", {
        field<&ActivityCategory::id>("id", null_tolerant, always),
    });
    return spec;
}

// The static local keeps the returned reference valid after the call.
const base::json::RecordSpec& json_record(const ActivityCustomFieldRef*) {
    static const auto spec = base::json::record<ActivityCustomFieldRef>("ActivityCustomFieldRef", {
        field<&ActivityCustomFieldRef::name>("name", null_tolerant, always),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const ActivityField*) {
    static const auto spec = base::json::record<ActivityField>("ActivityField", {
        field<&ActivityField::name>("name", null_tolerant, always),
        field<&ActivityField::custom_field>("customField", optional, null_when_absent),
    });
    return spec;
}

// Only the id is required, so an entry without the other keys can still be read; added and removed
// use the raw rule because their shape varies.
const base::json::RecordSpec& json_record(const Activity*) {
    static const auto spec = base::json::record<Activity>("Activity", {
        field<&Activity::id>("id", required, always),
        field<&Activity::timestamp>("timestamp", defaulted, always),
        field<&Activity::author>("author", defaulted, always),
        field<&Activity::category>("category", defaulted, always),
        field<&Activity::field>("field", optional, null_when_absent),
        field<&Activity::added>("added", raw, always),
        field<&Activity::removed>("removed", raw, always),
    });
    return spec;
}

}  // namespace quarnet::models
