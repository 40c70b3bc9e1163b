#pragma once
// `qorm issue sprint show`: the sprints one issue belongs to.

#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"
#include "quarnet/models/sprint.hpp"

namespace qorm::commands::issue::sprint_show {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueSprintShowArgs args);

/// The header line, then one line per sprint in the tracker's order, the
/// ones the tracker flags current marked "*" and " [current]".
void render(presentation::Stream& out, std::string_view issue_id, const std::vector<quarnet::models::Sprint>& sprints);

}  // namespace qorm::commands::issue::sprint_show
