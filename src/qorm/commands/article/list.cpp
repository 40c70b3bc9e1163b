/*
 * Lists articles, filtered by project and query and limited by the requested top value, as JSON or
 * as a table. The request finishes before anything is printed, so a failed one leaves no partial
 * output.
 */
#include <utility>
#include <vector>

#include "qorm/commands/article/article.hpp"
#include "net/in_context.hpp"
#include "qorm/presentation/output.hpp"
#include "qorm/presentation/table.hpp"
#include "quarnet/api/articles.hpp"
#include "quarnet/output.hpp"

namespace qorm::commands::article::list {

boost::asio::awaitable<void> run(const Context& ctx, const quarnet::client::Client& client, cli::ArticleListArgs args) {
    const std::vector<quarnet::models::Article> articles = co_await net::in_context(
        quarnet::api::list_articles(client, std::move(args.project), std::move(args.query), args.top),
        [] { return "list articles"; });

    // Tested before the empty case, so an empty result still goes out as JSON and not as the "No
    // articles." sentence.
    if (args.json) {
        presentation::print_json(ctx.out, articles);
        co_return;
    }
    if (articles.empty()) {
        ctx.out.line("No articles.");
        co_return;
    }
    presentation::Table table{{"ID", "SUMMARY", "PROJECT", "PARENT", "UPDATED"}, {}};
    table.rows.reserve(articles.size());
    for (const auto& article : articles) {
        // Stays empty for an article without a parent, which keeps the row at five cells.
        std::string parent;
        if (article.parent_article) {
            const auto& ref = *article.parent_article;
            parent = ref.id_readable.empty() ? ref.id : ref.id_readable;
        }
        // The cells must follow the order of the headings above, as they are matched by position.
        table.rows.push_back({
            display_id(article),
            article.summary,
            article.project ? article.project->short_name : std::string(),
            std::move(parent),
            quarnet::output::format_millis(article.updated),
        });
    }
    presentation::print_table(ctx.out, table);
}

}  // namespace qorm::commands::article::list
