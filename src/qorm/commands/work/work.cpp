/*
 * Hands a parsed work command to the run function of the subcommand it holds and waits for that to
 * finish.
 */
#include "qorm/commands/work/work.hpp"

#include <utility>
#include <variant>

#include "qorm/commands/router.hpp"

namespace qorm::commands::work {

boost::asio::awaitable<void> run(const Context& ctx, cli::WorkCommands cmd, ConfigChoice choice) {
    using W = cli::WorkCommands;
    // std::visit needs a handler for each alternative and one result type for all, so a new
    // subcommand also needs a line here, returning the same awaitable.
    co_await std::visit(Overloaded{
                            [&](W::Add& c) { return add::run(ctx, std::move(c.args), choice); },
                            [&](W::Check& c) { return check::run(ctx, std::move(c.args), choice); },
                            [&](W::List& c) { return list::run(ctx, std::move(c.args), choice); },
                            [&](W::Delete& c) { return delete_::run(ctx, std::move(c.args), choice); },
                        },
                        cmd.value);
}

}  // namespace qorm::commands::work
