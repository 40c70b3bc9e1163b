#pragma once
// Issue search: issues for a tracker search text, each with its sprints, and
// the custom fields of one issue.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarnet/client.hpp"
#include "quarnet/models/issue.hpp"

namespace quarnet::api {

/// One GET of the issues matching `query`, with "$top" and "$skip" only when
/// given, then one sprint read per issue. A failed sprint read is logged
/// (WARN) and leaves that issue's sprints empty; a failed issue read fails
/// the call.
boost::asio::awaitable<std::vector<models::Issue>> fetch_issues_page(const client::Client& client,
                                                                     std::string query,
                                                                     std::optional<std::uint32_t> top,
                                                                     std::optional<std::uint32_t> skip);

/// With `top`: fetch_issues_page with no skip. Without: every page of the
/// search first, then the sprint reads.
boost::asio::awaitable<std::vector<models::Issue>> fetch_issues(const client::Client& client, std::string query,
                                                                std::optional<std::uint32_t> top);

/// fetch_issues_page with pages of 100 until a short page; any failed page
/// fails the whole call.
boost::asio::awaitable<std::vector<models::Issue>> fetch_issues_all(const client::Client& client,
                                                                    std::string query);

/// The custom fields of one issue (empty when the reply has none).
boost::asio::awaitable<std::vector<models::CustomField>> list_issue_custom_fields(const client::Client& client,
                                                                                  std::string issue_id);

}  // namespace quarnet::api
