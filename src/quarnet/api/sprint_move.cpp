/*
 * Checks the board, the sprint and the id list in that order, so the first bad argument decides
 * the message, then has the query builder make the command and turns its error into
 * ApiError::invalid.
 */
#include "quarnet/api/sprint_move.hpp"

#include "base/text.hpp"
#include "quarnet/api/error.hpp"
#include "quarnet/query.hpp"

namespace quarnet::api {

std::string sprint_move_command(const std::vector<std::string>& issue_ids, std::string_view board,
                                std::string_view sprint) {
    if (base::text::trim(board).empty()) {
        throw ApiError::invalid("board name is required");
    }
    if (base::text::trim(sprint).empty()) {
        throw ApiError::invalid("sprint name is required");
    }
    // Only the presence of ids matters here; they do not enter the command text.
    if (issue_ids.empty()) {
        throw ApiError::invalid("at least one issue id is required");
    }
    auto command = query::build_apply_sprint_command(board, sprint);
    if (!command) {
        throw ApiError::invalid(std::move(command.error()));
    }
    return std::move(*command);
}

}  // namespace quarnet::api
