/*
 * Sends each project subcommand to its own coroutine and formats a project's leader for display.
 */
#include "qorm/commands/project/project.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "qorm/commands/router.hpp"

namespace qorm::commands::project {

boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectCommands cmd, ConfigChoice choice) {
    using P = cli::ProjectCommands;
    // The handlers move the arguments out of `cmd`, which lives in this coroutine's frame until
    // the awaited subcommand ends. Each handler must return the same awaitable type, as std::visit
    // requires.
    co_await std::visit(Overloaded{
                            [&](P::List& c) { return list::run(ctx, std::move(c.args), choice); },
                            [&](P::Show& c) { return show::run(ctx, std::move(c.args), choice); },
                            [&](P::States& c) { return states::run(ctx, std::move(c.args), choice); },
                            [&](P::Vcs& c) { return vcs(ctx, std::move(c.command), choice); },
                        },
                        cmd.value);
}

std::string leader_display(const std::optional<quarnet::models::User>& leader) {
    if (!leader) return {};
    // Both names must be tested first, or the login would be dropped. A leader with neither gives
    // an empty text, like no leader.
    if (!leader->full_name.empty() && !leader->login.empty()) {
        return fmt::format("{} ({})", leader->full_name, leader->login);
    }
    if (!leader->full_name.empty()) return leader->full_name;
    return leader->login;
}

}  // namespace qorm::commands::project
