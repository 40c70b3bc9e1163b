#pragma once
// Projects: the listing, the lookup by short name, and a project's states.
//
// Short names never go into a path: every operation looks the project up
// (afresh, nothing is cached) and uses its internal id.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarnet/client.hpp"
#include "quarnet/models/issue.hpp"
#include "quarnet/models/project.hpp"

namespace quarnet::api {

/// Every project of the tracker, in its order (paged).
boost::asio::awaitable<std::vector<models::Project>> list_projects(const client::Client& client);

/// The first project whose short name equals `short_name` byte for byte;
/// none: ApiError::invalid "project '{}' not found".
boost::asio::awaitable<models::Project> get_project(const client::Client& client, std::string short_name);

/// The internal id of the project found as by get_project.
boost::asio::awaitable<std::string> resolve_project_id(const client::Client& client, std::string short_name);

/// The values of the project's custom field named exactly "State": the first
/// such field that has bundle values decides; none gives an empty list. A value
/// that does not read fails with ApiError::invalid "decode state value: {}".
boost::asio::awaitable<std::vector<models::BundleValue>> list_project_states(const client::Client& client,
                                                                            std::string short_name);

}  // namespace quarnet::api
