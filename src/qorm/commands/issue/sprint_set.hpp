#pragma once
// `qorm issue sprint set`: moves issues into one sprint of one board with a
// single tracker command. The board and the sprint fall back to the
// configuration; the sprint last to the board's current one.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"
#include "quarnet/client.hpp"

namespace qorm::commands::issue::sprint_set {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueSprintSetArgs args);

/// --board as typed unless it is blank, else the configured board (even
/// blank, so the move names it); neither fails.
std::string pick_board(const std::optional<std::string>& board, const lundra::Config& config);

/// --sprint as typed unless it is blank, else the configured sprint, else
/// the current sprint of `board`, read from the tracker.
boost::asio::awaitable<std::string> resolve_sprint(const quarnet::client::Client& client, const lundra::Config& config,
                                                   const std::string& board, const std::optional<std::string>& sprint);

}  // namespace qorm::commands::issue::sprint_set
