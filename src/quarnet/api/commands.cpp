/*
 * Sends tracker commands and comments, each as one POST whose answer is not returned. The
 * single-issue and sprint-move forms only prepare their arguments and hand them to apply_command,
 * which builds the request body.
 */
#include "quarnet/api/commands.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "quarnet/api/path.hpp"
#include "quarnet/api/sprint_move.hpp"

namespace quarnet::api {

boost::asio::awaitable<void> apply_command(const client::Client& client, std::vector<std::string> issue_ids,
                                           std::string command) {
    base::json::Raw issues = base::json::Raw::array();
    // Ids become objects, as in {"query":"...","issues":[{"idReadable":"AB-1"}]}. Order and
    // duplicates are kept, and an empty list is sent as an empty array.
    for (auto& id : issue_ids) {
        base::json::Raw issue = base::json::Raw::object();
        issue["idReadable"] = std::move(id);
        issues.push_back(std::move(issue));
    }
    base::json::Raw body = base::json::Raw::object();
    body["query"] = std::move(command);
    body["issues"] = std::move(issues);
    co_await client.post_ignore("/api/commands", std::move(body));
}

boost::asio::awaitable<void> apply_command_one(const client::Client& client, std::string issue_id,
                                               std::string command) {
    std::vector<std::string> ids;
    ids.push_back(std::move(issue_id));
    co_await apply_command(client, std::move(ids), std::move(command));
}

boost::asio::awaitable<void> set_issues_sprint(const client::Client& client, std::vector<std::string> issue_ids,
                                               std::string board, std::string sprint) {
    // Needs its own statement before the call: the next line moves issue_ids away, and the order
    // in which arguments are evaluated is not fixed.
    auto command = sprint_move_command(issue_ids, board, sprint);
    co_await apply_command(client, std::move(issue_ids), std::move(command));
}

boost::asio::awaitable<void> add_comment(const client::Client& client, std::string issue_id, std::string text) {
    // Here the id is part of the path, unlike in apply_command, so it goes through segment.
    const auto path = fmt::format("/api/issues/{}/comments?fields=id,text", segment(issue_id, "issue id"));
    base::json::Raw body = base::json::Raw::object();
    body["text"] = std::move(text);
    co_await client.post_ignore(path, std::move(body));
}

}  // namespace quarnet::api
