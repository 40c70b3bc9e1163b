#pragma once
// Changes sent in the tracker's command language, sprint moves, and comments.
// Each sends one POST, never repeated: a time-out or a 5xx answer reaches the
// caller at once, whether or not the tracker applied the change.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarnet/client.hpp"

namespace quarnet::api {

/// POSTs `command` for `issue_ids` (in order) to the command endpoint. The
/// ids travel in the body; nothing is checked here.
boost::asio::awaitable<void> apply_command(const client::Client& client, std::vector<std::string> issue_ids,
                                           std::string command);

/// apply_command for one issue.
boost::asio::awaitable<void> apply_command_one(const client::Client& client, std::string issue_id,
                                               std::string command);

/// Moves the issues into `sprint` of `board` with one command. Fails with
/// ApiError::invalid, before anything is sent, on a blank board, a blank
/// sprint, no ids, or a brace in either name.
boost::asio::awaitable<void> set_issues_sprint(const client::Client& client, std::vector<std::string> issue_ids,
                                               std::string board, std::string sprint);

/// Posts `text` unchanged as a comment on the issue.
boost::asio::awaitable<void> add_comment(const client::Client& client, std::string issue_id, std::string text);

}  // namespace quarnet::api
