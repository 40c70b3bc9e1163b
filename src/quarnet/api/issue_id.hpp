#pragma once
// What a readable issue id (such as ABC-12) says by itself.

#include <optional>
#include <string_view>

namespace quarnet::api {

/// The project short name of a readable issue id: everything before its last
/// "-". None when the id has no "-" or starts with its only one.
/// "MY-PROJ-7" gives "MY-PROJ"; "ABC" and "-5" give none.
std::optional<std::string_view> project_short_from_issue_id(std::string_view issue_id);

}  // namespace quarnet::api
