/*
 * Picks the current sprint of a board out of its full sprint list and prints its name or its JSON.
 * The list and the context's clock are passed to a separate resolution function, which may find
 * none.
 */
#include <algorithm>
#include <chrono>
#include <vector>

#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/commands/sprint/sprint.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/boards.hpp"
#include "quarnet/sprint_resolution.hpp"

namespace qorm::commands::sprint::current {

namespace {

/// The context's clock in epoch milliseconds; 0 before 1970.
std::int64_t now_ms(const Context& ctx) {
    // The cast drops fractions of a millisecond, and the maximum turns a negative count into 0: a
    // clock one second before the epoch gives -1000, then 0.
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now().time_since_epoch());
    return std::max<std::int64_t>(since_epoch.count(), 0);
}

}  // namespace

boost::asio::awaitable<void> run(const Context& ctx, cli::SprintCurrentArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    const std::string board = resolve_board(args.board, active.config);
    const std::vector<quarnet::models::Sprint> sprints =
        co_await net::in_context(quarnet::api::list_sprints(client, board), [] { return "list sprints"; });
    // A null result means no sprint was chosen, and both output branches test for it before
    // dereferencing. The list stays in a local variable to the end, since the pointer may refer to
    // one of its elements.
    const quarnet::models::Sprint* chosen = quarnet::sprint_resolution::determine_current_sprint(sprints, now_ms(ctx));
    if (args.json) {
        base::with_context("serialize current sprint", [&] {
            // Without a sprint a default-constructed value is printed, so the JSON branch does not
            // fall back to the text notice.
            presentation::print_json(ctx.out, chosen != nullptr ? base::json::to_value(*chosen) : base::json::Raw());
        });
        co_return;
    }
    if (chosen == nullptr) {
        ctx.out.println("No sprints found for board '{}'.", board);
    } else {
        ctx.out.println("Current sprint for board '{}': {}", board, chosen->name);
    }
}

}  // namespace qorm::commands::sprint::current
