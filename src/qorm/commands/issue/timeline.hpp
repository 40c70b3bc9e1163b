#pragma once
// `qorm issue timeline` (alias `gantt`): start, end, estimation, assignees,
// dependencies and hierarchy of a set of issues, as a table or JSON.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"
#include "qorm/presentation/table.hpp"
#include "quarnet/models/inspect.hpp"

namespace qorm::commands::issue::timeline {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueTimelineArgs args);

/// The texts joined with ", ", or "-" for none.
std::string join_or_dash(const std::vector<std::string>& items);

/// The table of a timeline with entries: one row per entry, in order. Pure.
presentation::Table timeline_table(const quarnet::models::Timeline& timeline);

}  // namespace qorm::commands::issue::timeline
