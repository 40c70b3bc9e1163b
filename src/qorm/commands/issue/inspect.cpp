/*
 * Fetches one combined issue record and prints it as JSON or, through `render`, as text, both from
 * the same record, so a failed fetch throws before anything is printed and the two forms differ
 * only in their formatting step.
 */
#include "qorm/commands/issue/inspect.hpp"

#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/commands/issue/inspect_view.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/inspect.hpp"

namespace qorm::commands::issue::inspect {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueInspectArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    const quarnet::models::IssueInspect record = co_await net::in_context(
        quarnet::api::inspect_issue(client, args.issue_id), [] { return "inspect issue"; });
    if (args.json) {
        presentation::print_json(
            ctx.out, base::with_context("serialize inspect as JSON", [&] { return base::json::to_value(record); }));
        co_return;
    }
    ctx.out.write(render(record));
}

}  // namespace qorm::commands::issue::inspect
