#pragma once
// The text view of one inspected issue: header, description, six field rows,
// sprints, the latest comments and work items, links and warnings.

#include <string>

#include "quarnet/models/inspect.hpp"

namespace qorm::commands::issue::inspect {

/// The whole view, every line ended by a line break. Pure.
std::string render(const quarnet::models::IssueInspect& inspect);

}  // namespace qorm::commands::issue::inspect
