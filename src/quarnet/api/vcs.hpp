#pragma once
// A project's VCS integration processors: reading, adding (Gitea/Forgejo
// kind only), changing and removing them.
//
// Each operation looks the project up by short name first (see projects.hpp)
// and puts the project's internal id into the path.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "quarnet/client.hpp"
#include "quarnet/models/project.hpp"

namespace quarnet::api {

/// "/api/admin/projects/{id}/plugins/vcsIntegrationSettings/processors" with
/// the id percent-encoded.
std::string vcs_processors_path(std::string_view project_id);

/// The processor body: `$type`, `server` ({"id": ...}), `path`,
/// `branchSpecification`, `enabled`, in this order, each only when given.
base::json::Raw build_vcs_processor_body(const std::optional<std::string>& kind,
                                         const std::optional<std::string>& server_id,
                                         const std::optional<std::string>& path,
                                         const std::optional<std::string>& branch_specification,
                                         std::optional<bool> enabled);

/// One processor out of the tracker's JSON. Never fails: a text that is
/// missing or not a JSON string reads as empty, `enabled` that is not a JSON
/// boolean as false, and the server's `url` and `id` come from the `server` object.
models::VcsProcessor parse_vcs_processor(const base::json::Raw& value);

/// The project's processors, in the tracker's order; none configured gives an empty list.
boost::asio::awaitable<std::vector<models::VcsProcessor>> list_project_vcs_processors(
    const client::Client& client, std::string short_name);

/// The project's first processor whose id equals `processor_id` byte for
/// byte; none: ApiError::invalid "VCS processor '{}' not found on project '{}'".
boost::asio::awaitable<models::VcsProcessor> get_project_vcs_processor(const client::Client& client,
                                                                       std::string short_name,
                                                                       std::string processor_id);

/// Adds a Gitea/Forgejo processor for the repository `path` (sent untrimmed;
/// blank fails before any request) on the tracker's VCS server whose URL
/// equals `server_url`, trailing slashes aside.
boost::asio::awaitable<models::VcsProcessor> create_project_vcs_processor(
    const client::Client& client, std::string short_name, std::string server_url, std::string path,
    std::optional<std::string> branch_specification, bool enabled);

/// Sends what is given (possibly nothing, as `{}`) to an existing processor.
boost::asio::awaitable<models::VcsProcessor> update_project_vcs_processor(
    const client::Client& client, std::string short_name, std::string processor_id,
    std::optional<std::string> path, std::optional<std::string> branch_specification, std::optional<bool> enabled);

/// Removes an existing processor.
boost::asio::awaitable<void> delete_project_vcs_processor(const client::Client& client, std::string short_name,
                                                          std::string processor_id);

}  // namespace quarnet::api
