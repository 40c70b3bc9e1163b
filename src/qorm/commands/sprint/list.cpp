/*
 * Fetches the sprints of the resolved board and prints them as JSON or through the shared sprint
 * renderer. An empty result gets no special notice here.
 */
#include <vector>

#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/commands/sprint/sprint.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/boards.hpp"

namespace qorm::commands::sprint::list {

boost::asio::awaitable<void> run(const Context& ctx, cli::SprintListArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    const std::string board = resolve_board(args.board, active.config);
    const std::vector<quarnet::models::Sprint> sprints =
        co_await net::in_context(quarnet::api::list_sprints(client, board), [] { return "list sprints"; });
    if (args.json) {
        // The context wraps serialization only; a failed fetch carries "list sprints" instead.
        base::with_context("serialize sprints as JSON", [&] { presentation::print_json(ctx.out, sprints); });
        co_return;
    }
    render_sprint_list(ctx.out, board, sprints);
}

}  // namespace qorm::commands::sprint::list
