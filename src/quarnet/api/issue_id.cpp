/*
 * Cuts the project part off an issue id by searching backwards for its last dash.
 */
#include "quarnet/api/issue_id.hpp"

namespace quarnet::api {

std::optional<std::string_view> project_short_from_issue_id(std::string_view issue_id) {
    const auto dash = issue_id.rfind('-');
    if (dash == std::string_view::npos || dash == 0) {
        return std::nullopt;
    }
    // The view shares the caller's characters, so it must not outlive them.
    return issue_id.substr(0, dash);
}

}  // namespace quarnet::api
