/*
 * Deletes one work item, with three ways to end: a dry run, a refusal at the prompt and a
 * completed deletion. Each passes its own pair of flags to emit_outcome, which words the result as
 * JSON or text. The dry run is tested first, so it neither asks nor deletes.
 */
#include <fmt/format.h>

#include "net/in_context.hpp"
#include "qorm/commands/work/work.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/work_items.hpp"

namespace qorm::commands::work::delete_ {

void emit_outcome(const Context& ctx, const cli::WorkDeleteArgs& args, bool dry_run, bool aborted) {
    const auto report = ctx.mutation(args.json);
    if (report.json()) {
        const auto envelope =
            presentation::Envelope::about("issue", args.issue_id, "work-delete").add("work_id", args.work_id);
        // The second argument is false only for a refusal; a dry run and a deletion both pass true
        // and differ in the first.
        report.json(envelope.close(dry_run, !aborted, base::json::Raw{{"aborted", aborted}}));
        return;
    }
    // run never sets both flags; if a caller did, the text would say aborted.
    if (aborted) {
        report.done("Aborted.");
    } else if (dry_run) {
        report.would(fmt::format("would delete work item {} from {}.", args.work_id, args.issue_id));
    } else {
        report.done(fmt::format("Deleted work item {} from {}.", args.work_id, args.issue_id));
    }
}

boost::asio::awaitable<void> run(const Context& ctx, cli::WorkDeleteArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    if (ctx.dry_run) {
        emit_outcome(ctx, args, true, false);
        co_return;
    }
    // The short circuit matters: with args.yes set, no question is printed and no answer is read.
    if (!args.yes &&
        !presentation::confirm(ctx.out, ctx.read_line,
                               fmt::format("Delete work item {} from {}?", args.work_id, args.issue_id))) {
        emit_outcome(ctx, args, false, true);
        co_return;
    }
    co_await net::in_context(quarnet::api::delete_work_item(client, args.issue_id, args.work_id),
                             [&] { return fmt::format("delete work item {}", args.work_id); });
    emit_outcome(ctx, args, false, false);
}

}  // namespace qorm::commands::work::delete_
