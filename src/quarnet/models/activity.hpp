#pragma once
// Issue history entries.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "quarnet/models/user.hpp"

namespace quarnet::models {

/// The kind of a change, such as `CustomFieldCategory` or `CommentsCategory`.
struct ActivityCategory {
    std::string id;

    friend bool operator==(const ActivityCategory&, const ActivityCategory&) = default;
};
const base::json::RecordSpec& json_record(const ActivityCategory*);

/// A custom field named by a history entry.
struct ActivityCustomFieldRef {
    std::string name;

    friend bool operator==(const ActivityCustomFieldRef&, const ActivityCustomFieldRef&) = default;
};
const base::json::RecordSpec& json_record(const ActivityCustomFieldRef*);

/// The field a change touched.
struct ActivityField {
    std::string name;
    std::optional<ActivityCustomFieldRef> custom_field;

    friend bool operator==(const ActivityField&, const ActivityField&) = default;
};
const base::json::RecordSpec& json_record(const ActivityField*);

/// One change to an issue: who, when, which field, what was added and removed.
struct Activity {
    std::string id;
    /// Epoch milliseconds (UTC); 0 also when the reply did not carry it.
    std::int64_t timestamp = 0;
    Author author;
    ActivityCategory category;
    std::optional<ActivityField> field;
    /// The values as the tracker sent them, of any shape; never looked into.
    base::json::Raw added;
    base::json::Raw removed;

    friend bool operator==(const Activity&, const Activity&) = default;
};
const base::json::RecordSpec& json_record(const Activity*);

}  // namespace quarnet::models
