#pragma once
// `qorm sprint`: the sprints of one agile board.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/board.hpp"
#include "qorm/commands/context.hpp"
#include "qorm/presentation/stream.hpp"
#include "quarnet/models/sprint.hpp"

namespace qorm::commands::sprint {

/// Routes the subcommands; each builds its own tracker client.
boost::asio::awaitable<void> run(const Context& ctx, cli::SprintCommands cmd, ConfigChoice choice);

/// The --board text when it is not blank (kept as typed), else the
/// configured board_name; neither fails with "no board specified: ...".
std::string resolve_board(const std::optional<std::string>& board, const lundra::Config& config);

/// A --start or --finish value as epoch milliseconds of 00:00 UTC, the
/// failure under the option's name as its context.
std::optional<std::int64_t> parse_date_option(std::string_view option, const std::optional<std::string>& text);

/// "Sprints in board '{board}':", then one line per sprint, "* NAME [current]"
/// for those the tracker flags current, "  NAME" for the others.
void render_sprint_list(presentation::Stream& out, std::string_view board,
                        std::span<const quarnet::models::Sprint> sprints);

/// The outcome of create ("Created") or update ("Updated"): the sprint as
/// JSON, else "{verb} sprint '{name}' on board '{board}'.". Not quieted.
void emit_sprint_result(presentation::Stream& out, const quarnet::models::Sprint& sprint, std::string_view board,
                        bool json, std::string_view verb);

namespace list {
boost::asio::awaitable<void> run(const Context& ctx, cli::SprintListArgs args, ConfigChoice choice);
}

namespace current {
boost::asio::awaitable<void> run(const Context& ctx, cli::SprintCurrentArgs args, ConfigChoice choice);
}

namespace create {
boost::asio::awaitable<void> run(const Context& ctx, cli::SprintCreateArgs args, ConfigChoice choice);
}

namespace update {
boost::asio::awaitable<void> run(const Context& ctx, cli::SprintUpdateArgs args, ConfigChoice choice);
}

}  // namespace qorm::commands::sprint
