/*
 * Creates a sprint on a board, or describes the creation in a dry run. The board, both dates and
 * the name are checked before the mutation report is consulted, so a dry run fails on the same bad
 * arguments as a real run. Only then does it either print the request body or send the request and
 * print the created sprint.
 */
#include <fmt/format.h>

#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/commands/sprint/sprint.hpp"
#include "quarnet/api/boards.hpp"

namespace qorm::commands::sprint::create {

boost::asio::awaitable<void> run(const Context& ctx, cli::SprintCreateArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    const std::string board = resolve_board(args.board, active.config);
    const auto start = parse_date_option("--start", args.start);
    const auto finish = parse_date_option("--finish", args.finish);
    base::with_context("create sprint", [&] { quarnet::api::require_sprint_name(args.name); });

    const auto report = ctx.mutation(args.json);
    if (report.dry_run()) {
        // Built from the same name and dates that the real call below receives, and used for both
        // the sentence and the envelope.
        const auto body = quarnet::api::build_sprint_body(args.name, start, finish);
        report.would(fmt::format("would create sprint '{}' on board '{}' with {}", args.name, board,
                                 base::json::write_compact(body)),
                     presentation::Envelope::about("board", board, "sprint-create").add("body", body));
        co_return;
    }
    const auto created = co_await net::in_context(quarnet::api::create_sprint(client, board, args.name, start, finish),
                                                  [] { return "create sprint"; });
    emit_sprint_result(ctx.out, created, board, args.json, "Created");
}

}  // namespace qorm::commands::sprint::create
