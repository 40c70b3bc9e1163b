#pragma once
// `qorm board list`: the tracker's agile boards.

#include <span>

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/board.hpp"
#include "qorm/commands/context.hpp"
#include "qorm/presentation/stream.hpp"
#include "quarnet/models/sprint.hpp"

namespace qorm::commands::board {

/// Loads the active configuration, then the chosen subcommand.
boost::asio::awaitable<void> run(const Context& ctx, cli::BoardCommands cmd, ConfigChoice choice);

/// One unpaged request; the boards as a table or JSON.
boost::asio::awaitable<void> list(const Context& ctx, const lundra::Config& config, cli::BoardListArgs args);

/// "BOARD NAME" and "ID", one row per board in the given order.
void render_boards_table(presentation::Stream& out, std::span<const quarnet::models::AgileBoard> boards);

}  // namespace qorm::commands::board
