/*
 * Logs time on an issue. The words of the description are joined and both values checked before
 * any request is made; then one envelope is built that serves the dry-run report as well as the
 * final one, so the two describe the same change. The work item is sent only when the run is not
 * dry.
 */
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/commands/work/work.hpp"
#include "quarnet/api/work_items.hpp"

namespace qorm::commands::work::add {

boost::asio::awaitable<void> run(const Context& ctx, cli::WorkAddArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    // Words are kept as typed: two empty words make one space, which is a description.
    const std::string description = fmt::format("{}", fmt::join(args.description, " "));
    // Only no words at all, or a single empty word, join to an empty string.
    if (description.empty()) throw base::Error("description is required");
    if (args.minutes == 0) throw base::Error("minutes must be a positive integer");

    const auto report = ctx.mutation(args.json);
    const auto envelope = presentation::Envelope::about("issue", args.issue_id, "work-add")
                              .add("minutes", args.minutes)
                              .add("description", description);
    // The dry run returns before the request is even created.
    if (report.dry_run()) {
        report.would(fmt::format("would log {} minutes to {} ({}).", args.minutes, args.issue_id, description),
                     envelope);
        co_return;
    }
    co_await net::in_context(quarnet::api::add_work_item(client, args.issue_id, args.minutes, description),
                             [] { return "add work item"; });
    report.done("Work item added successfully.", envelope);
}

}  // namespace qorm::commands::work::add
