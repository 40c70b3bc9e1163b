#pragma once
// Pieces of request paths: ids as path segments and texts as query values.

#include <string>
#include <string_view>

namespace quarnet::api {

/// `id` percent-encoded as one path segment. An id that would be an empty,
/// "." or ".." segment is refused with ApiError::invalid before anything is
/// sent: encoding leaves dots alone, so such an id would retarget the request
/// to another resource. `noun` names the id in the message ("issue id").
std::string segment(std::string_view id, std::string_view noun);

/// `text` percent-encoded as a query value (a space becomes %20).
std::string query_value(std::string_view text);

}  // namespace quarnet::api
