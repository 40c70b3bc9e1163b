#pragma once
// Pieces of request paths: ids as path segments and texts as query values.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnet::api {

/// The most bytes one piece takes in a request URL once percent-encoded. A
/// path holds at most three pieces beside its fixed text, so with a base URL
/// of a few KiB no request URL passes 64 KiB, which trackers and the proxies
/// before them refuse long before.
inline constexpr std::size_t max_url_piece_bytes = 16 * 1024;

/// `id` percent-encoded as one path segment. An id that would be an empty,
/// "." or ".." segment is refused with ApiError::invalid before anything is
/// sent: encoding leaves dots alone, so such an id would retarget the request
/// to another resource. So is one past max_url_piece_bytes. `noun` names the
/// id in the message ("issue id").
std::string segment(std::string_view id, std::string_view noun);

/// `text` percent-encoded as a query value (a space becomes %20); refused
/// with ApiError::invalid past max_url_piece_bytes, `noun` naming it.
std::string query_value(std::string_view text, std::string_view noun);

}  // namespace quarnet::api
