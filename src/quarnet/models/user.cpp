/*
 * Maps full user records and the shorter author references to JSON. The text members share a
 * null-tolerant read rule, so code that shows a person must be ready for empty names.
 */
#include "quarnet/models/user.hpp"

namespace quarnet::models {

using base::json::field;
using enum base::json::ReadRule;
using enum base::json::WriteRule;

const base::json::RecordSpec& json_record(const User*) {
    static const auto spec = base::json::record<User>("User", {
        field<&User::id>("id", null_tolerant, always),
        field<&User::login>("login", null_tolerant, always),
        field<&User::full_name>("fullName", null_tolerant, always),
        field<&User::email>("email", null_tolerant, always),
        field<&User::banned>("banned", defaulted, always),
    });
    return spec;
}

// Holds just the two members that output::author_name chooses between.
const base::json::RecordSpec& json_record(const Author*) {
    static const auto spec = base::json::record<Author>("Author", {
        field<&Author::login>("login", null_tolerant, always),
        field<&Author::full_name>("fullName", null_tolerant, always),
    });
    return spec;
}

}  // namespace quarnet::models
