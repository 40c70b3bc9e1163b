#pragma once
// The tracker's people: full user records and the short author references
// that other records embed.

#include <string>

#include "base/json.hpp"

namespace quarnet::models {

/// A tracker user, as the user operations return it and a project names its leader.
struct User {
    std::string id;
    std::string login;
    std::string full_name;
    /// Empty when the tracker sends null or nothing.
    std::string email;
    bool banned = false;

    friend bool operator==(const User&, const User&) = default;
};
const base::json::RecordSpec& json_record(const User*);

/// A person named by a comment, attachment, history entry, work item or article.
struct Author {
    std::string login;
    std::string full_name;

    friend bool operator==(const Author&, const Author&) = default;
};
const base::json::RecordSpec& json_record(const Author*);

}  // namespace quarnet::models
