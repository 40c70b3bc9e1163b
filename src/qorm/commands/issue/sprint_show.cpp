/*
 * Reads the sprints of one issue and prints them either as a JSON document or as a short text
 * list. It only reads, so there is no dry-run branch and no mutation report.
 */
#include "qorm/commands/issue/sprint_show.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/boards.hpp"

namespace qorm::commands::issue::sprint_show {

// Both prefixes are two characters wide, which keeps the names aligned: S1 and a current S2 print
// as "  S1" and "* S2 [current]". With no sprints the header is still printed, followed by
// "(none)".
void render(presentation::Stream& out, std::string_view issue_id, const std::vector<quarnet::models::Sprint>& sprints) {
    out.println("Sprints for issue '{}':", issue_id);
    if (sprints.empty()) {
        out.line("  (none)");
        return;
    }
    for (const quarnet::models::Sprint& sprint : sprints) {
        if (sprint.is_current) {
            out.println("* {} [current]", sprint.name);
        } else {
            out.println("  {}", sprint.name);
        }
    }
}

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueSprintShowArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    const std::vector<quarnet::models::Sprint> sprints = co_await net::in_context(
        quarnet::api::list_issue_sprints(client, args.issue_id), [] { return "list issue sprints"; });
    // The view is the command's data: printed in quiet mode too.
    if (args.json) {
        // The whole document is built before printing, so a failed conversion leaves no partial
        // JSON behind.
        const base::json::Raw document =
            base::with_context("serialize sprints as JSON", [&] { return base::json::to_value(sprints); });
        presentation::print_json(ctx.out, document);
        co_return;
    }
    render(ctx.out, args.issue_id, sprints);
}

}  // namespace qorm::commands::issue::sprint_show
