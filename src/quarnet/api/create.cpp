/*
 * Creates, updates and deletes issues. A creation checks its texts, turns the project's short name
 * into an id with a request of its own, and then posts a body holding only the optional parts that
 * were given. Creation and update ask for the same members back, so both fill the issue model
 * alike.
 */
#include "quarnet/api/create.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "quarnet/api/error.hpp"
#include "quarnet/api/path.hpp"
#include "quarnet/api/projects.hpp"

namespace quarnet::api {

namespace {

using base::json::Raw;

// Builds one entry, for example
// {"name":"Type","$type":"SingleEnumIssueCustomField","value":{"name":"Bug"}}. The key varies
// because a type is chosen by its name and a user by login.
Raw field_entry(std::string_view name, std::string_view type, std::string_view key, std::string_view value) {
    Raw inner = Raw::object();
    inner[std::string(key)] = value;
    Raw entry = Raw::object();
    entry["name"] = name;
    entry["$type"] = type;
    entry["value"] = std::move(inner);
    return entry;
}

// Absent and blank text both come back empty, so callers need one test. The view owns nothing; the
// request must outlive its use.
std::string_view trimmed(const std::optional<std::string>& text) {
    return text ? base::text::trim(*text) : std::string_view();
}

}  // namespace

std::vector<Raw> build_create_custom_fields(const CreateIssueRequest& request) {
    std::vector<Raw> entries;
    if (const auto type = trimmed(request.issue_type); !type.empty()) {
        entries.push_back(field_entry("Type", "SingleEnumIssueCustomField", "name", type));
    }
    if (const auto login = trimmed(request.assignee); !login.empty()) {
        entries.push_back(field_entry("Assignee", "SingleUserIssueCustomField", "login", login));
    }
    return entries;
}

boost::asio::awaitable<models::Issue> create_issue(const client::Client& client, CreateIssueRequest request) {
    // Both checks precede the project lookup, so a blank text causes no request. Trimming serves
    // the check only; the values are used as given.
    if (base::text::trim(request.summary).empty()) {
        throw ApiError::invalid("summary is required");
    }
    if (base::text::trim(request.project_short_name).empty()) {
        throw ApiError::invalid("project short name is required");
    }
    const auto project_id = co_await resolve_project_id(client, request.project_short_name);

    Raw body = Raw::object();
    body["project"] = Raw::object();
    body["project"]["id"] = project_id;
    body["summary"] = request.summary;
    // Tests for empty, not blank, so a description of spaces is still sent.
    if (!request.description.empty()) {
        body["description"] = request.description;
    }
    // With neither a type nor an assignee, the member is left out altogether instead of being sent
    // as an empty array.
    if (auto entries = build_create_custom_fields(request); !entries.empty()) {
        body["customFields"] = Raw::array();
        for (auto& entry : entries) {
            body["customFields"].push_back(std::move(entry));
        }
    }
    co_return co_await client.post_json<models::Issue>(
        "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name))",
        std::move(body));
}

boost::asio::awaitable<models::Issue> update_issue(const client::Client& client, std::string issue_id,
                                          std::optional<std::string> summary,
                                          std::optional<std::string> description) {
    const auto path = fmt::format(
        "/api/issues/{}?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name))",
        segment(issue_id, "issue id"));
    Raw body = Raw::object();
    // An absent value is left out, while an empty one is sent: a description of "" goes out as
    // "description":"", and no description adds no member.
    if (summary) body["summary"] = std::move(*summary);
    if (description) body["description"] = std::move(*description);
    co_return co_await client.post_json<models::Issue>(path, std::move(body));
}

boost::asio::awaitable<void> delete_issue(const client::Client& client, std::string issue_id) {
    const auto path = fmt::format("/api/issues/{}", segment(issue_id, "issue id"));
    co_await client.delete_ignore(path);
}

}  // namespace quarnet::api
