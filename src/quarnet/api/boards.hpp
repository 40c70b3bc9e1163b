#pragma once
// Agile boards and their sprints: listing, lookup by name, sprint pages, the
// sprints of an issue, and creating or changing a sprint.
//
// Boards and sprints are matched by name byte for byte (case-sensitive, no
// trimming), the first in the tracker's order winning; nothing is cached.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "quarnet/client.hpp"
#include "quarnet/models/sprint.hpp"

namespace quarnet::api {

/// Every agile board of the tracker (paged).
boost::asio::awaitable<std::vector<models::AgileBoard>> list_boards(const client::Client& client);

/// The first board named `board_name`; none: ApiError::board_not_found.
boost::asio::awaitable<models::AgileBoard> resolve_board(const client::Client& client, std::string board_name);

/// Every sprint of the board with the id `board_id`, in pages of 100.
boost::asio::awaitable<std::vector<models::Sprint>> fetch_all_sprints(const client::Client& client,
                                                                     std::string board_id);

/// Every sprint of the board named `board_name`.
boost::asio::awaitable<std::vector<models::Sprint>> list_sprints(const client::Client& client,
                                                                std::string board_name);

/// The sprints the issue `issue_id` (readable id) belongs to; one request, not paged.
boost::asio::awaitable<std::vector<models::Sprint>> list_issue_sprints(const client::Client& client,
                                                                      std::string issue_id);

/// Creates the sprint `name` (sent untrimmed) on the board named `board_name`.
/// A blank name fails with ApiError::invalid before any request.
boost::asio::awaitable<models::Sprint> create_sprint(const client::Client& client, std::string board_name,
                                                     std::string name, std::optional<std::int64_t> start,
                                                     std::optional<std::int64_t> finish);

/// Changes the first sprint named `sprint_name` on the board named
/// `board_name`, sending only what is given (an empty new name counts).
/// Nothing given fails with ApiError::invalid before any request; no such
/// sprint fails with ApiError::sprint_not_found.
boost::asio::awaitable<models::Sprint> update_sprint(const client::Client& client, std::string board_name,
                                                     std::string sprint_name, std::optional<std::string> new_name,
                                                     std::optional<std::int64_t> start,
                                                     std::optional<std::int64_t> finish);

/// The argument checks of create_sprint and update_sprint, for callers that
/// stop before sending: a blank name fails with "sprint name is required",
/// nothing to change with "nothing to update: ..." (ApiError::invalid).
void require_sprint_name(std::string_view name);
void require_sprint_change(const std::optional<std::string>& new_name, std::optional<std::int64_t> start,
                           std::optional<std::int64_t> finish);

/// {"name", "start", "finish"} in this order, each only when given; times
/// are epoch milliseconds.
base::json::Raw build_sprint_body(const std::optional<std::string>& name, std::optional<std::int64_t> start,
                                  std::optional<std::int64_t> finish);

}  // namespace quarnet::api
