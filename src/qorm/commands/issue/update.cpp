/*
 * Changes one issue in up to two requests: one for the summary and description, one for a command
 * that carries the other fields. The input is checked and the command built first, so a dry run
 * can describe exactly the requests that a real run would send, and then stop.
 */
#include "qorm/commands/issue/update.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/commands/issue/read_text_arg.hpp"
#include "qorm/presentation/mutation.hpp"
#include "quarnet/api/commands.hpp"
#include "quarnet/api/create.hpp"

namespace qorm::commands::issue::update {

std::string build_field_command(const cli::IssueUpdateArgs& args) {
    std::vector<std::string> parts;
    const auto add = [&](std::string_view keyword, const std::optional<std::string>& value) {
        // Absent and empty values add nothing. A state of "In Progress" with the assignee "me"
        // gives "state In Progress for me"; the fixed order of the calls below keeps the text
        // predictable.
        if (value && !value->empty()) parts.push_back(fmt::format("{} {}", keyword, *value));
    };
    add("state", args.state);
    add("priority", args.priority);
    add("type", args.issue_type);
    add("for", args.assignee);
    return fmt::format("{}", fmt::join(parts, " "));
}

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueUpdateArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    // Read before the check below, because text from a file or standard input counts as a field to
    // update as well.
    std::optional<std::string> description = read_text_arg(args.description, args.description_file, ctx.read_stdin);
    if (!description && !args.summary && !args.state && !args.priority && !args.issue_type && !args.assignee) {
        throw base::Error(
            "no fields to update: pass --summary, --description, --description-file, --state, --priority, --type, "
            "or --assignee");
    }
    const std::string command = build_field_command(args);
    // Both flags are taken now because the summary and the description are moved into the request
    // later, while the JSON result still needs to know whether they were given.
    const bool summary_updated = args.summary.has_value();
    const bool description_updated = description.has_value();
    const presentation::MutationReport report = ctx.mutation(args.json);
    if (report.dry_run()) {
        std::string plan = fmt::format("would update {}", args.issue_id);
        if (summary_updated) plan += fmt::format("\n  - POST /api/issues/{} with new summary", args.issue_id);
        if (description_updated) plan += fmt::format("\n  - POST /api/issues/{} with new description", args.issue_id);
        if (!command.empty()) plan += fmt::format("\n  - POST /api/commands with `{}`", command);
        report.would(plan);
        co_return;
    }
    // The requests run one after the other. A failure here ends the coroutine by exception, so the
    // command is not sent and no success is reported.
    if (summary_updated || description_updated) {
        co_await net::in_context(
            quarnet::api::update_issue(client, args.issue_id, std::move(args.summary), std::move(description)),
            [] { return "update top-level fields"; });
    }
    if (!command.empty()) {
        co_await net::in_context(quarnet::api::apply_command_one(client, args.issue_id, command),
                                 [&] { return fmt::format("apply command `{}`", command); });
    }
    if (args.json) {
        base::json::Raw result = base::json::Raw::object();
        result["id"] = args.issue_id;
        result["command"] = command;
        result["summary_updated"] = summary_updated;
        result["description_updated"] = description_updated;
        report.json(result);
        co_return;
    }
    report.done(fmt::format("Updated {}.", args.issue_id));
}

}  // namespace qorm::commands::issue::update
