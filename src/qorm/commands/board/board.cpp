/*
 * Loads the configuration and hands it to the chosen board subcommand.
 */
#include "qorm/commands/board/board.hpp"

#include <utility>
#include <variant>

#include "qorm/commands/router.hpp"

namespace qorm::commands::board {

boost::asio::awaitable<void> run(const Context& ctx, cli::BoardCommands cmd, ConfigChoice choice) {
    const lundra::ActiveConfig active = ctx.load_config(choice.config, choice.instance);
    using B = cli::BoardCommands;
    // The subcommand keeps a reference to active.config while suspended; awaiting it here keeps
    // active alive until it finishes.
    co_await std::visit(Overloaded{
                            [&](B::List& c) { return list(ctx, active.config, std::move(c.args)); },
                        },
                        cmd.value);
}

}  // namespace qorm::commands::board
