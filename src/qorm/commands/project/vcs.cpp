/*
 * Routes the subcommands for a project's VCS processors, and gives their changes one shared way to
 * report a dry run.
 */
#include <utility>
#include <variant>

#include "qorm/commands/project/project.hpp"
#include "qorm/commands/router.hpp"

namespace qorm::commands::project {

boost::asio::awaitable<void> vcs(const Context& ctx, cli::ProjectVcsCommands cmd, ConfigChoice choice) {
    using V = cli::ProjectVcsCommands;
    // The visitor only picks the coroutine; awaiting its result here keeps `cmd` alive until it
    // ends and lets its exceptions reach the caller.
    co_await std::visit(Overloaded{
                            [&](V::List& c) { return vcs_list::run(ctx, std::move(c.args), choice); },
                            [&](V::Show& c) { return vcs_show::run(ctx, std::move(c.args), choice); },
                            [&](V::Add& c) { return vcs_add::run(ctx, std::move(c.args), choice); },
                            [&](V::Update& c) { return vcs_update::run(ctx, std::move(c.args), choice); },
                            [&](V::Delete& c) { return vcs_delete::run(ctx, std::move(c.args), choice); },
                        },
                        cmd.value);
}

void emit_dry_run_mutation(const Context& ctx, bool json, std::string_view action, std::string_view project,
                           std::string_view endpoint, const base::json::Raw& payload) {
    // The endpoint and payload are passed on unchanged, and the envelope ties the action to the
    // project.
    ctx.mutation(json).would_send(endpoint, payload, presentation::Envelope::about("project", project, action));
}

}  // namespace qorm::commands::project
