/*
 * Sends a parsed command line to the family that handles it. The global configuration options are
 * bundled once and passed to the families that take them, and each handler's awaitable is awaited
 * here. The parsed command line stays in this coroutine's frame throughout, which is what lets
 * handlers borrow from it.
 */
#include "qorm/commands/dispatch.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/error.hpp"
#include "qorm/cli/cli.hpp"
#include "qorm/commands/article/article.hpp"
#include "qorm/commands/auth/auth.hpp"
#include "qorm/commands/board/board.hpp"
#include "qorm/commands/completions.hpp"
#include "qorm/commands/config/config.hpp"
#include "qorm/commands/issue/issue.hpp"
#include "qorm/commands/list.hpp"
#include "qorm/commands/mcp/mcp.hpp"
#include "qorm/commands/open.hpp"
#include "qorm/commands/project/project.hpp"
#include "qorm/commands/search.hpp"
#include "qorm/commands/sprint/sprint.hpp"
#include "qorm/commands/user/user.hpp"
#include "qorm/commands/version/version.hpp"
#include "qorm/commands/work/work.hpp"
#include "qorm/commands/context.hpp"
#include "qorm/commands/router.hpp"

namespace qorm::commands {
// An awaitable that finishes at once, for branches whose work is synchronous: std::visit needs the
// same return type from every branch.
boost::asio::awaitable<void> done() {
    co_return;
}

boost::asio::awaitable<void> dispatch(cli::Cli cli, const Context& ctx) {
    // Borrows the path and the instance name from cli instead of copying them. The branches below
    // move parts out of cli.command alone, so these views stay valid until the awaited handler
    // ends. An absent instance stays absent and is not turned into an empty name.
    const ConfigChoice choice{
        cli.config,
        cli.instance ? std::optional<std::string_view>(*cli.instance) : std::nullopt,
    };
    using C = cli::Commands;
    co_await std::visit(
        Overloaded{
            [&](C::Auth& c) { return auth::run(ctx, std::move(c.command), choice); },
            [&](C::List& c) { return list::run(ctx, std::move(c.args), choice); },
            [&](C::Board& c) { return board::run(ctx, std::move(c.command), choice); },
            [&](C::Sprint& c) { return sprint::run(ctx, std::move(c.command), choice); },
            [&](C::Issue& c) { return issue::run(ctx, std::move(c.command), choice); },
            [&](C::Config& c) { return config::run(ctx, std::move(c.command), choice); },
            [&](C::Work& c) { return work::run(ctx, std::move(c.command), choice); },
            [&](C::User& c) { return user::run(ctx, std::move(c.command), choice); },
            [&](C::Project& c) { return project::run(ctx, std::move(c.command), choice); },
            [&](C::Article& c) { return article::run(ctx, std::move(c.command), choice); },
            [&](C::Open& c) { return open::run(ctx, std::move(c.args), choice); },
            [&](C::Search& c) { return search::run(ctx, std::move(c.args), choice); },
            [&](C::Completions& c) {
                // Runs during the visit itself, before anything is awaited. An exception from it
                // still leaves through this coroutine, so callers see it as they would a failure
                // of an asynchronous command.
                completions::run(c.args.shell, ctx.out, ctx.env);
                return done();
            },
            [&](C::Version& c) { return version::run(ctx, std::move(c.command)); },
            [&](C::Mcp& c) { return mcp::run(ctx, std::move(c.command), choice); },
        },
        cli.command.value);
}

}  // namespace qorm::commands
