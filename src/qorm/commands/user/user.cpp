/*
 * Loads the configuration once and hands it to the handler of the chosen user subcommand.
 */
#include "qorm/commands/user/user.hpp"

#include <utility>
#include <variant>

#include "qorm/commands/router.hpp"

namespace qorm::commands::user {

boost::asio::awaitable<void> run(const Context& ctx, cli::UserCommands cmd, ConfigChoice choice) {
    // Must outlive the awaited handler, which holds a reference to the configuration inside it
    // across its own suspensions.
    const lundra::ActiveConfig active = ctx.load_config(choice.config, choice.instance);
    using U = cli::UserCommands;
    co_await std::visit(Overloaded{
                            [&](U::Me& c) { return me(ctx, active.config, std::move(c.args)); },
                            [&](U::List& c) { return list(ctx, active.config, std::move(c.args)); },
                            [&](U::Show& c) { return show(ctx, active.config, std::move(c.args)); },
                        },
                        cmd.value);
}

}  // namespace qorm::commands::user
