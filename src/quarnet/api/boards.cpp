/*
 * Reads agile boards and sprints and creates or changes sprints. Callers name a board by its
 * title, while the tracker's paths need its id, so the operations that take a board name first
 * fetch the board list and search it. Argument checks run before that lookup, so a bad call costs
 * no request. Creating and updating share one body builder, which leaves out what was not given.
 */
#include "quarnet/api/boards.hpp"

#include <fmt/core.h>

#include <utility>

#include "base/text.hpp"
#include "quarnet/api/error.hpp"
#include "quarnet/api/pages.hpp"
#include "quarnet/api/path.hpp"

namespace quarnet::api {

namespace {

// Shared by the sprint reads and writes, so a created or updated sprint comes back with the same
// members as a listed one.
constexpr const char* kSprintFields = "id,name,isCurrent,start,finish,archived";

std::string board_segment(const models::AgileBoard& board) { return segment(board.id, "board id"); }

}  // namespace

boost::asio::awaitable<std::vector<models::AgileBoard>> list_boards(const client::Client& client) {
    co_return co_await fetch_all_pages<models::AgileBoard>(client, "/api/agiles?fields=id,name");
}

boost::asio::awaitable<models::AgileBoard> resolve_board(const client::Client& client, std::string board_name) {
    auto boards = co_await list_boards(client);
    // The list is local, so the match can be moved out of it. An empty list falls through to the
    // error, as does a name that differs only in case.
    for (auto& board : boards) {
        if (board.name == board_name) {
            co_return std::move(board);
        }
    }
    throw ApiError::board_not_found(std::move(board_name));
}

boost::asio::awaitable<std::vector<models::Sprint>> fetch_all_sprints(const client::Client& client,
                                                                     std::string board_id) {
    co_return co_await fetch_all_pages<models::Sprint>(
        client, fmt::format("/api/agiles/{}/sprints?fields={}", segment(board_id, "board id"), kSprintFields));
}

boost::asio::awaitable<std::vector<models::Sprint>> list_sprints(const client::Client& client,
                                                                std::string board_name) {
    auto board = co_await resolve_board(client, std::move(board_name));
    // The board is not used again, so its id is moved rather than copied.
    co_return co_await fetch_all_sprints(client, std::move(board.id));
}

boost::asio::awaitable<std::vector<models::Sprint>> list_issue_sprints(const client::Client& client,
                                                                      std::string issue_id) {
    co_return co_await fetch_all_pages<models::Sprint>(
        client, fmt::format("/api/issues/{}/sprints?fields={}", segment(issue_id, "issue id"), kSprintFields));
}

boost::asio::awaitable<models::Sprint> create_sprint(const client::Client& client, std::string board_name,
                                                     std::string name, std::optional<std::int64_t> start,
                                                     std::optional<std::int64_t> finish) {
    // Only the check trims: "  " is refused, but " Sprint 7 " passes and is sent with its spaces.
    require_sprint_name(name);
    const auto board = co_await resolve_board(client, std::move(board_name));
    const auto path = fmt::format("/api/agiles/{}/sprints?fields={}", board_segment(board), kSprintFields);
    co_return co_await client.post_json<models::Sprint>(path, build_sprint_body(name, start, finish));
}

boost::asio::awaitable<models::Sprint> update_sprint(const client::Client& client, std::string board_name,
                                                     std::string sprint_name, std::optional<std::string> new_name,
                                                     std::optional<std::int64_t> start,
                                                     std::optional<std::int64_t> finish) {
    require_sprint_change(new_name, start, finish);
    // The name is copied, not moved, because the sprint_not_found error below still needs it.
    const auto board = co_await resolve_board(client, board_name);
    const auto sprints = co_await fetch_all_sprints(client, board.id);
    // Points into sprints, which must stay alive and unchanged until the path has been built from
    // the target's id.
    const models::Sprint* target = nullptr;
    for (const auto& sprint : sprints) {
        if (sprint.name == sprint_name) {
            target = &sprint;
            // Stopping here makes the first of several sprints with the same name the one that is
            // changed.
            break;
        }
    }
    if (target == nullptr) {
        throw ApiError::sprint_not_found(std::move(sprint_name), std::move(board_name));
    }
    // The POST goes to the sprint's own path, which makes it a change; create_sprint posts to the
    // board's collection instead.
    const auto path = fmt::format("/api/agiles/{}/sprints/{}?fields={}", board_segment(board),
                                  segment(target->id, "sprint id"), kSprintFields);
    co_return co_await client.post_json<models::Sprint>(path, build_sprint_body(new_name, start, finish));
}

void require_sprint_name(std::string_view name) {
    if (base::text::trim(name).empty()) {
        throw ApiError::invalid("sprint name is required");
    }
}

void require_sprint_change(const std::optional<std::string>& new_name, std::optional<std::int64_t> start,
                           std::optional<std::int64_t> finish) {
    // Tests whether a value is present, not what it is: an empty new name or a start of 0 counts
    // as a change.
    if (!new_name && !start && !finish) {
        throw ApiError::invalid("nothing to update: pass at least one of --name, --start, --finish");
    }
}

// Absent values leave no member behind, so an update does not mention what the caller left alone.
// With no name, a start of 0 and no finish, the body is {"start":0}; an empty name is sent as
// "name":"".
base::json::Raw build_sprint_body(const std::optional<std::string>& name, std::optional<std::int64_t> start,
                                  std::optional<std::int64_t> finish) {
    base::json::Raw body = base::json::Raw::object();
    if (name) {
        body["name"] = *name;
    }
    if (start) {
        body["start"] = *start;
    }
    if (finish) {
        body["finish"] = *finish;
    }
    return body;
}

}  // namespace quarnet::api
