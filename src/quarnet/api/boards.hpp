#pragma once
// Agile boards and their sprints.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarnet/client.hpp"
#include "quarnet/models/sprint.hpp"

namespace quarnet::api {

/// The sprints the issue `issue_id` (readable id) belongs to; one request, not paged.
boost::asio::awaitable<std::vector<models::Sprint>> list_issue_sprints(const client::Client& client,
                                                                      std::string issue_id);

}  // namespace quarnet::api
