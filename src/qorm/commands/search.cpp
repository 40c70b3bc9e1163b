/*
 * Joins the search words into one query, fetches the matching issues and prints them as JSON, a
 * notice or tab-separated lines.
 */
#include "qorm/commands/search.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "qorm/presentation/output.hpp"
#include "quarnet/api/issues.hpp"

namespace qorm::commands::search {

boost::asio::awaitable<void> run(const Context& ctx, cli::SearchArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    // The words arrive as separate arguments and are joined with single spaces: "login" and
    // "fails" become "login fails".
    const std::string query = fmt::format("{}", fmt::join(args.query, " "));

    const std::vector<quarnet::models::Issue> issues =
        co_await net::in_context(quarnet::api::fetch_issues(client, query, args.top), [] { return "search"; });

    // Comes before the empty check, so a search without matches still prints JSON when asked to.
    if (args.json) {
        presentation::print_json(ctx.out, issues);
        co_return;
    }
    if (issues.empty()) {
        ctx.out.println("No issues match `{}`.", query);
        co_return;
    }
    std::string lines;
    for (const auto& issue : issues) lines += fmt::format("{}\t{}\n", issue.id_readable, issue.summary);
    ctx.out.write(lines);
}

}  // namespace qorm::commands::search
