/*
 * Finds a project by reading the whole project listing and comparing short names, then uses the
 * internal id of the match. Listing states adds a second paged read, of that project's custom
 * fields, whose rows stay raw JSON until state_values picks out the list that matters and its
 * items are decoded one by one.
 */
#include "quarnet/api/projects.hpp"

#include <fmt/core.h>

#include <utility>

#include "base/json.hpp"
#include "quarnet/api/error.hpp"
#include "quarnet/api/pages.hpp"
#include "quarnet/api/path.hpp"

namespace quarnet::api {

namespace {

constexpr const char* kProjectsPath =
    "/api/admin/projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)";
constexpr const char* kStatesFields = "field(name),bundle(values(name,description,isResolved))";

using base::json::Raw;

/// The `values` array of a custom-field entry that is the "State" field, or null.
const Raw* state_values(const Raw& entry) {
    // Each level is checked for its JSON type before it is looked into, so a missing or oddly
    // shaped part makes the entry no match instead of raising an error.
    if (!entry.is_object()) {
        return nullptr;
    }
    const auto field = entry.find("field");
    if (field == entry.end() || !field->is_object()) {
        return nullptr;
    }
    const auto name = field->find("name");
    if (name == field->end() || !name->is_string() || name->get_ref<const std::string&>() != "State") {
        return nullptr;
    }
    const auto bundle = entry.find("bundle");
    if (bundle == entry.end() || !bundle->is_object()) {
        return nullptr;
    }
    const auto values = bundle->find("values");
    if (values == bundle->end() || !values->is_array()) {
        return nullptr;
    }
    // Points into `entry`, so it must not be used after the row it came from is gone.
    return &*values;
}

}  // namespace

boost::asio::awaitable<std::vector<models::Project>> list_projects(const client::Client& client) {
    co_return co_await fetch_all_pages<models::Project>(client, kProjectsPath);
}

boost::asio::awaitable<models::Project> get_project(const client::Client& client, std::string short_name) {
    auto projects = co_await list_projects(client);
    // The search starts only once the listing is complete: a match on the first page still costs
    // the reading of every page.
    for (auto& project : projects) {
        if (project.short_name == short_name) {
            co_return std::move(project);
        }
    }
    throw ApiError::invalid(fmt::format("project '{}' not found", short_name));
}

boost::asio::awaitable<std::string> resolve_project_id(const client::Client& client, std::string short_name) {
    auto project = co_await get_project(client, std::move(short_name));
    co_return std::move(project.id);
}

boost::asio::awaitable<std::vector<models::BundleValue>> list_project_states(const client::Client& client,
                                                                            std::string short_name) {
    const auto project = co_await get_project(client, std::move(short_name));
    const auto path = fmt::format("/api/admin/projects/{}/customFields?fields={}",
                                  segment(project.id, "project id"), kStatesFields);
    const auto entries = co_await fetch_all_pages<Raw>(client, path);

    std::vector<models::BundleValue> states;
    for (const auto& entry : entries) {
        const Raw* values = state_values(entry);
        // An empty `values` array is not null: it counts as found, adds nothing and ends the
        // search with an empty list.
        if (values == nullptr) {
            continue;
        }
        for (const auto& value : *values) {
            // One undecodable value fails the whole call, and the states gathered before it are
            // lost.
            try {
                states.push_back(base::json::read_value<models::BundleValue>(value));
            } catch (const base::json::ReadError& e) {
                throw ApiError::invalid(fmt::format("decode state value: {}", e.message()));
            }
        }
        break;
    }
    co_return states;
}

}  // namespace quarnet::api
