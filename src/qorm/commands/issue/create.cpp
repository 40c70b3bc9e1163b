/*
 * Creates one issue and reports it as a line or as JSON. The description is resolved first, from
 * its argument or its file, so a dry run still reads that source but leaves before the request.
 * The success line uses the id and summary of the returned issue, not the typed ones.
 */
#include "qorm/commands/issue/create.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/commands/issue/read_text_arg.hpp"
#include "qorm/presentation/mutation.hpp"
#include "quarnet/api/create.hpp"

namespace qorm::commands::issue::create {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueCreateArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    std::optional<std::string> description =
        read_text_arg(std::move(args.description), args.description_file, ctx.read_stdin);
    // An absent description becomes an empty string here, so the request does not tell the two
    // apart.
    quarnet::api::CreateIssueRequest request{
        .project_short_name = args.project,
        .summary = args.summary,
        .description = std::move(description).value_or(""),
        .issue_type = args.issue_type,
        .assignee = args.assignee,
    };
    const presentation::MutationReport report = ctx.mutation(args.json);
    if (report.dry_run()) {
        report.would(
            fmt::format("would POST /api/issues for project '{}' with summary '{}'", args.project, args.summary));
        co_return;
    }
    const quarnet::models::Issue issue = co_await net::in_context(
        quarnet::api::create_issue(client, std::move(request)), [] { return "create issue"; });
    // JSON carries the whole returned issue and takes the place of the success line.
    if (args.json) {
        report.json(base::with_context("serialize issue as JSON", [&] { return base::json::to_value(issue); }));
        co_return;
    }
    report.done(fmt::format("Created {}: {}", issue.id_readable, issue.summary));
}

}  // namespace qorm::commands::issue::create
