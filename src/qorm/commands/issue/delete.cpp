/*
 * Deletes one issue, with two ways out before the request: a dry run, which is tested first and so
 * never prompts, and a refused confirmation, which ends the command normally rather than with an
 * error.
 */
#include "qorm/commands/issue/delete.hpp"

#include <fmt/format.h>

#include "net/in_context.hpp"
#include "qorm/presentation/mutation.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/create.hpp"

namespace qorm::commands::issue::delete_cmd {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueDeleteArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    const presentation::MutationReport report = ctx.mutation();
    if (report.dry_run()) {
        report.would(fmt::format("would DELETE /api/issues/{}", args.issue_id));
        co_return;
    }
    // The prompt and its refusal show in quiet mode too: the user must see what is asked.
    if (!args.yes &&
        !presentation::confirm(ctx.out, ctx.read_line, fmt::format("Delete issue {}?", args.issue_id))) {
        ctx.out.line("Aborted.");
        co_return;
    }
    co_await net::in_context(quarnet::api::delete_issue(client, args.issue_id),
                             presentation::contexts::delete_issue(args.issue_id));
    // Reached only when the awaited deletion returned; a failed one throws past this line, so
    // success is not reported for it.
    report.done(fmt::format("Deleted issue {}.", args.issue_id));
}

}  // namespace qorm::commands::issue::delete_cmd
