/*
 * Sends one tracker command for a list of issues. Input is checked first, then a dry run prints
 * the request it would make and stops. Otherwise the single request is awaited, and the id list
 * built for the preview appears again in the success line.
 */
#include "qorm/commands/issue/apply.hpp"

#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "net/in_context.hpp"
#include "qorm/presentation/mutation.hpp"
#include "quarnet/api/commands.hpp"

namespace qorm::commands::issue::apply {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueApplyArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    // Trimming serves only this test: the text goes out untrimmed. Both checks come before the
    // dry-run branch, so a preview refuses the same input as a real run.
    if (base::text::trim(args.command).empty()) throw base::Error("--command is required");
    if (args.issue_ids.empty()) throw base::Error("at least one issue id is required");
    const std::string ids = fmt::format("{}", fmt::join(args.issue_ids, ", "));
    const presentation::MutationReport report = ctx.mutation();
    if (report.dry_run()) {
        report.would(fmt::format("would POST /api/commands with `{}` on {} issue(s): {}", args.command,
                                 args.issue_ids.size(), ids));
        co_return;
    }
    // One request for all ids: the tracker applies the command to all or none.
    co_await net::in_context(quarnet::api::apply_command(client, args.issue_ids, args.command),
                             [&] { return fmt::format("apply `{}`", args.command); });
    report.done(fmt::format("Applied `{}` to {}.", args.command, ids));
}

}  // namespace qorm::commands::issue::apply
