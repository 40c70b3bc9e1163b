/*
 * Ties the members of custom fields, issues and value-set elements to their JSON keys, with one
 * read rule and one write rule per member. The overload is picked by the pointer's type alone; the
 * argument is unnamed and never looked at, so a null pointer of the right type will do. Each table
 * is a function-local static, built on the first call and returned by reference.
 */
#include "quarnet/models/issue.hpp"

namespace quarnet::models {

using base::json::field;
using enum base::json::ReadRule;
using enum base::json::WriteRule;

// The value is held as raw JSON because its shape differs from field to field.
const base::json::RecordSpec& json_record(const CustomField*) {
    static const auto spec = base::json::record<CustomField>("CustomField", {
        field<&CustomField::name>("name", required, always),
        field<&CustomField::value>("value", raw, always),
    });
    return spec;
}

// An absent `resolved` and an empty `sprints` drop their keys, while `customFields` is written
// even when empty.
const base::json::RecordSpec& json_record(const Issue*) {
    static const auto spec = base::json::record<Issue>("Issue", {
        field<&Issue::id_readable>("idReadable", required, always),
        field<&Issue::summary>("summary", null_tolerant, always),
        field<&Issue::description>("description", null_tolerant, always),
        field<&Issue::resolved>("resolved", optional, omitted_when_absent),
        field<&Issue::custom_fields>("customFields", defaulted, always),
        field<&Issue::sprints>("sprints", defaulted, omitted_when_empty),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const BundleValue*) {
    static const auto spec = base::json::record<BundleValue>("BundleValue", {
        field<&BundleValue::name>("name", null_tolerant, always),
        field<&BundleValue::description>("description", null_tolerant, always),
        field<&BundleValue::is_resolved>("isResolved", defaulted, always),
    });
    return spec;
}

}  // namespace quarnet::models
