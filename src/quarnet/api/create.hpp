#pragma once
// Creating an issue in a project named by its short name, replacing its
// summary or description, and deleting one.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "quarnet/client.hpp"
#include "quarnet/models/issue.hpp"

namespace quarnet::api {

struct CreateIssueRequest {
    /// Looked up exactly as given (no trimming).
    std::string project_short_name;
    /// Sent as given.
    std::string summary;
    /// Empty means none; anything else is sent as given.
    std::string description;
    /// A value name of the field "Type"; blank means none.
    std::optional<std::string> issue_type;
    /// A login for the field "Assignee"; blank means none.
    std::optional<std::string> assignee;
};

/// The custom-field entries of a creation: the Type entry, then the Assignee
/// entry, each only when its value is not blank, with the value trimmed.
std::vector<base::json::Raw> build_create_custom_fields(const CreateIssueRequest& request);

/// Creates the issue with one POST (never repeated) after the project lookup,
/// and returns it as the tracker reports it. A blank summary or project
/// short name fails with ApiError::invalid before anything is sent.
boost::asio::awaitable<models::Issue> create_issue(const client::Client& client, CreateIssueRequest request);

/// One POST (never repeated) of the given summary and description, either
/// possibly empty; returns the issue as the tracker reports it afterwards.
boost::asio::awaitable<models::Issue> update_issue(const client::Client& client, std::string issue_id,
                                          std::optional<std::string> summary,
                                          std::optional<std::string> description);

/// One DELETE of the issue, never repeated.
boost::asio::awaitable<void> delete_issue(const client::Client& client, std::string issue_id);

}  // namespace quarnet::api
