/*
 * Lists, finds, creates, updates and deletes the VCS processors of a project given by its short
 * name, which get_project first turns into an internal id. Finding one means searching the
 * project's full list. Update and delete do that search before they send their change, so an
 * unknown processor id fails with nothing written. Bodies to send come from
 * build_vcs_processor_body, and replies pass through parse_vcs_processor, which takes missing
 * members as empty.
 */
#include "quarnet/api/vcs.hpp"

#include <fmt/core.h>

#include <utility>

#include "base/text.hpp"
#include "quarnet/api/error.hpp"
#include "quarnet/api/pages.hpp"
#include "quarnet/api/path.hpp"
#include "quarnet/api/projects.hpp"

namespace quarnet::api {

namespace {

using base::json::Raw;

// Listing, creating and updating all ask for these fields, so parse_vcs_processor can fill the
// same members from each reply.
constexpr const char* kProcessorFields = "id,$type,enabled,path,branchSpecification,committers,server(id,url)";
constexpr const char* kAddedKind = "GiteaChangesProcessor";

/// The string under `key` of `object`, or empty when missing or not a string.
std::string string_at(const Raw& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return {};
    }
    return it->get<std::string>();
}

/// The value under `key` of `object`, or null when there is none.
const Raw* member(const Raw& object, const char* key) {
    // A key that holds JSON null gives a pointer to that null, not a null pointer, so callers
    // still check the type of what they get.
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string_view without_trailing_slashes(std::string_view url) {
    // Strips all slashes at the end, so "host/git//" and "host/git" compare equal; a text of
    // slashes alone becomes empty. The result views the caller's text and must not outlive it.
    while (!url.empty() && url.back() == '/') {
        url.remove_suffix(1);
    }
    return url;
}

// Takes the processor id already encoded: encoding it again would turn "%20" into "%2520" and name
// another processor.
std::string one_processor_path(const models::Project& project, std::string_view encoded_processor_id) {
    return fmt::format("{}/{}", vcs_processors_path(project.id), encoded_processor_id);
}

}  // namespace

std::string vcs_processors_path(std::string_view project_id) {
    return fmt::format("/api/admin/projects/{}/plugins/vcsIntegrationSettings/processors",
                       segment(project_id, "project id"));
}

Raw build_vcs_processor_body(const std::optional<std::string>& kind, const std::optional<std::string>& server_id,
                             const std::optional<std::string>& path,
                             const std::optional<std::string>& branch_specification, std::optional<bool> enabled) {
    Raw body = Raw::object();
    // A key is written only for a value that is given. An absent value therefore stays out of the
    // body, while an empty text or `false` is sent as such: a path "src" and enabled `false` alone
    // give a body of just those two keys.
    if (kind) {
        body["$type"] = *kind;
    }
    if (server_id) {
        body["server"] = Raw{{"id", *server_id}};
    }
    if (path) {
        body["path"] = *path;
    }
    if (branch_specification) {
        body["branchSpecification"] = *branch_specification;
    }
    if (enabled) {
        body["enabled"] = *enabled;
    }
    return body;
}

models::VcsProcessor parse_vcs_processor(const Raw& value) {
    models::VcsProcessor processor;
    processor.id = string_at(value, "id");
    processor.type = string_at(value, "$type");
    // When the key is missing or not a boolean, the model keeps its own default.
    if (const Raw* enabled = member(value, "enabled"); enabled != nullptr && enabled->is_boolean()) {
        processor.enabled = enabled->get<bool>();
    }
    processor.path = string_at(value, "path");
    processor.branch_specification = string_at(value, "branchSpecification");
    processor.committers = string_at(value, "committers");
    if (const Raw* server = member(value, "server"); server != nullptr) {
        processor.server_url = string_at(*server, "url");
        processor.server_id = string_at(*server, "id");
    }
    return processor;
}

boost::asio::awaitable<std::vector<models::VcsProcessor>> list_project_vcs_processors(
    const client::Client& client, std::string short_name) {
    const auto project = co_await get_project(client, std::move(short_name));
    const auto path = fmt::format("/api/admin/projects/{}?fields=plugins(vcsIntegrationSettings(processors({})))",
                                  segment(project.id, "project id"), kProcessorFields);
    const auto reply = co_await client.get_json<Raw>(path);

    std::vector<models::VcsProcessor> processors;
    const Raw* node = &reply;
    // Goes one level down per key. A level that is missing or not an object means no processors,
    // not an error. `node` points into `reply`, which has to stay alive until the last element is
    // parsed.
    for (const char* key : {"plugins", "vcsIntegrationSettings", "processors"}) {
        node = member(*node, key);
        if (node == nullptr) {
            co_return processors;
        }
    }
    if (!node->is_array()) {
        co_return processors;
    }
    for (const auto& element : *node) {
        processors.push_back(parse_vcs_processor(element));
    }
    co_return processors;
}

boost::asio::awaitable<models::VcsProcessor> get_project_vcs_processor(const client::Client& client,
                                                                       std::string short_name,
                                                                       std::string processor_id) {
    // The name is copied, not moved, because the error message below still needs it.
    auto processors = co_await list_project_vcs_processors(client, short_name);
    for (auto& processor : processors) {
        if (processor.id == processor_id) {
            co_return std::move(processor);
        }
    }
    throw ApiError::invalid(
        fmt::format("VCS processor '{}' not found on project '{}'", processor_id, short_name));
}

boost::asio::awaitable<models::VcsProcessor> create_project_vcs_processor(
    const client::Client& client, std::string short_name, std::string server_url, std::string path,
    std::optional<std::string> branch_specification, bool enabled) {
    // Checked before the first request. Trimming only decides whether the path is blank; it is
    // sent as given.
    if (base::text::trim(path).empty()) {
        throw ApiError::invalid("path is required");
    }
    const auto project = co_await get_project(client, std::move(short_name));
    const auto servers = co_await fetch_all_pages<models::VcsServer>(client, "/api/admin/vcsServers?fields=id,url");

    // Views `server_url`, just as `server` below points into `servers`: both owners must stay
    // unchanged until the body is built.
    const std::string_view wanted = without_trailing_slashes(server_url);
    const models::VcsServer* server = nullptr;
    for (const auto& candidate : servers) {
        // Apart from trailing slashes the addresses must match byte for byte, so a difference in
        // letter case is no match. The first match is taken.
        if (without_trailing_slashes(candidate.url) == wanted) {
            server = &candidate;
            break;
        }
    }
    if (server == nullptr) {
        throw ApiError::invalid(fmt::format(
            "VCS server '{}' is not configured in YouTrack; add it under Administration > Integrations > VCS first",
            server_url));
    }

    auto body = build_vcs_processor_body(kAddedKind, server->id, path, branch_specification, enabled);
    const auto target = fmt::format("{}?fields={}", vcs_processors_path(project.id), kProcessorFields);
    co_return parse_vcs_processor(co_await client.post_json<Raw>(target, std::move(body)));
}

boost::asio::awaitable<models::VcsProcessor> update_project_vcs_processor(
    const client::Client& client, std::string short_name, std::string processor_id,
    std::optional<std::string> path, std::optional<std::string> branch_specification, std::optional<bool> enabled) {
    // Encoding comes first for two reasons: an id unfit for a path fails before any request, and
    // `processor_id` is moved away below.
    const auto encoded_id = segment(processor_id, "processor id");
    const auto project = co_await get_project(client, short_name);
    // The found processor is dropped; the call is made for the error it raises when the project
    // has none with this id. It looks the project up again by name, so the project listing is read
    // twice before the change is sent.
    co_await get_project_vcs_processor(client, std::move(short_name), std::move(processor_id));

    // Kind and server are never part of an update. With the other three absent too, an empty
    // object is still posted.
    auto body = build_vcs_processor_body(std::nullopt, std::nullopt, path, branch_specification, enabled);
    const auto target = fmt::format("{}?fields={}", one_processor_path(project, encoded_id), kProcessorFields);
    co_return parse_vcs_processor(co_await client.post_json<Raw>(target, std::move(body)));
}

boost::asio::awaitable<void> delete_project_vcs_processor(const client::Client& client, std::string short_name,
                                                          std::string processor_id) {
    // The order is that of the update: encode while the id is still held, find the processor, and
    // only then delete.
    const auto encoded_id = segment(processor_id, "processor id");
    const auto project = co_await get_project(client, short_name);
    co_await get_project_vcs_processor(client, std::move(short_name), std::move(processor_id));
    co_await client.delete_ignore(one_processor_path(project, encoded_id));
}

}  // namespace quarnet::api
