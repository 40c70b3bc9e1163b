/*
 * Changes the name or dates of an existing sprint, or describes the change in a dry run. The
 * board, dates and requested changes are checked before the mutation report is consulted, so both
 * modes reject the same arguments. The sprint argument picks which sprint to change, and the
 * optional name argument is its new name.
 */
#include <fmt/format.h>

#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/commands/sprint/sprint.hpp"
#include "quarnet/api/boards.hpp"

namespace qorm::commands::sprint::update {

boost::asio::awaitable<void> run(const Context& ctx, cli::SprintUpdateArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    const std::string board = resolve_board(args.board, active.config);
    const auto start = parse_date_option("--start", args.start);
    const auto finish = parse_date_option("--finish", args.finish);
    // Both checks run under one context, so their failures read alike. The name check is skipped
    // when no new name is given, which lets a change of dates alone through.
    base::with_context("update sprint", [&] {
        quarnet::api::require_sprint_change(args.name, start, finish);
        // A sprint renamed to nothing could no longer be named on the command line.
        if (args.name) quarnet::api::require_sprint_name(*args.name);
    });

    const auto report = ctx.mutation(args.json);
    if (report.dry_run()) {
        const auto body = quarnet::api::build_sprint_body(args.name, start, finish);
        report.would(fmt::format("would update sprint '{}' on board '{}' with {}", args.sprint, board,
                                 base::json::write_compact(body)),
                     presentation::Envelope::about("board", board, "sprint-update")
                         .add("sprint", args.sprint)
                         .add("body", body));
        co_return;
    }
    const auto updated = co_await net::in_context(
        quarnet::api::update_sprint(client, board, args.sprint, args.name, start, finish),
        [] { return "update sprint"; });
    // The confirmation uses the sprint returned by the tracker, so after a rename it shows the
    // name in that answer, not the one typed to find it.
    emit_sprint_result(ctx.out, updated, board, args.json, "Updated");
}

}  // namespace qorm::commands::sprint::update
