/*
 * Sets an issue's estimation in minutes with one tracker update. Zero is refused first; then a dry
 * run describes the change and stops, while a real run sends it and reports it afterwards.
 */
#include "qorm/commands/issue/set_estimation.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/presentation/mutation.hpp"
#include "quarnet/api/fields.hpp"

namespace qorm::commands::issue::set_estimation {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueSetEstimationArgs args) {
    // Needs no tracker, so it comes before the client.
    if (args.minutes == 0) throw base::Error("minutes must be a positive integer");
    const quarnet::client::Client client = ctx.client(config);
    const presentation::MutationReport report = ctx.mutation(args.json);
    // Built ahead of the branch so that the dry run and the real run report the same fields.
    const auto envelope =
        presentation::Envelope::about("issue", args.issue_id, "set-estimation").add("minutes", args.minutes);
    if (report.dry_run()) {
        report.would(fmt::format("would set estimation of {} to {} minutes.", args.issue_id, args.minutes), envelope);
        co_return;
    }
    // An exception leaving this await skips the report below, so success is printed only after the
    // update has returned.
    co_await net::in_context(quarnet::api::update_estimation(client, args.issue_id, args.minutes),
                             [] { return "update estimation"; });
    report.done(fmt::format("Estimation updated for {} -> {} minutes.", args.issue_id, args.minutes), envelope);
}

}  // namespace qorm::commands::issue::set_estimation
