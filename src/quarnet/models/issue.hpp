#pragma once
// Issues, their custom fields, and the values of a field's value set.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "quarnet/models/sprint.hpp"

namespace quarnet::models {

/// One custom field of an issue: its name and its value exactly as sent.
/// The value's shape depends on the field: null, an object (`name`,
/// `presentation`, `fullName`, `login`, `minutes`, ...), an array of such
/// objects, a number (a date in epoch milliseconds) or a string.
struct CustomField {
    std::string name;
    base::json::Raw value;

    friend bool operator==(const CustomField&, const CustomField&) = default;
};
const base::json::RecordSpec& json_record(const CustomField*);

struct Issue {
    /// The project's short name, "-", the issue number.
    std::string id_readable;
    std::string summary;
    /// Empty for an issue without description; never written as null.
    std::string description;
    /// Epoch milliseconds; absent while the issue is unresolved.
    std::optional<std::int64_t> resolved;
    std::vector<CustomField> custom_fields;
    std::vector<Sprint> sprints;

    friend bool operator==(const Issue&, const Issue&) = default;
};
const base::json::RecordSpec& json_record(const Issue*);

/// One element of a field's value set, such as a state of a project's `State` field.
struct BundleValue {
    std::string name;
    std::string description;
    /// An issue in this state counts as resolved.
    bool is_resolved = false;

    friend bool operator==(const BundleValue&, const BundleValue&) = default;
};
const base::json::RecordSpec& json_record(const BundleValue*);

}  // namespace quarnet::models
