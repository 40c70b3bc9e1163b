#pragma once
// One issue read in depth: the issue itself, then its comments, work items,
// sprints and links, each by its own request.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "quarnet/client.hpp"
#include "quarnet/models/inspect.hpp"

namespace quarnet::api {

/// The issue with its comments, work items, sprints and links, read one
/// after another. Only a failed read of the issue itself fails the call; a
/// failed later read leaves its list empty and adds "comments: {error}",
/// "work items: {error}", "sprints: {error}" or "links: {error}" to the
/// warnings, and a link entry that does not read is dropped with
/// "links: skipped entry {index}: {error}". Links get "OUTWARD" for a
/// missing direction and their verb; their `id` is not asked for.
boost::asio::awaitable<models::IssueInspect> inspect_issue(const client::Client& client, std::string issue_id);

}  // namespace quarnet::api
