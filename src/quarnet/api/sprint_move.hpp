#pragma once
// The checks and the command text of moving issues into a sprint.

#include <string>
#include <string_view>
#include <vector>

namespace quarnet::api {

/// The sprint command for moving `issue_ids` into `sprint` of `board`, after
/// the argument checks (blank board, blank sprint, no ids, a brace in either
/// name), each failing with ApiError::invalid. The names go into the command
/// unchanged; trimming only decides whether they are blank.
std::string sprint_move_command(const std::vector<std::string>& issue_ids, std::string_view board,
                                std::string_view sprint);

}  // namespace quarnet::api
