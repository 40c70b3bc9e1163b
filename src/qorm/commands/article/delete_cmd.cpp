/*
 * Deletes one article by id. A dry run returns before the question is asked, and a declined
 * question ends the command normally with no request sent.
 */
#include <utility>

#include <fmt/format.h>

#include "qorm/commands/article/article.hpp"
#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/presentation/mutation.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/path.hpp"

namespace qorm::commands::article::delete_cmd {

boost::asio::awaitable<void> run(const Context& ctx, const quarnet::client::Client& client, cli::ArticleDeleteArgs args) {
    const presentation::MutationReport report = ctx.mutation();
    const std::string& id = args.article_id;
    if (report.dry_run()) {
        report.would(fmt::format("would DELETE /api/articles/{}", id));
        co_return;
    }
    if (!args.yes && !presentation::confirm(ctx.out, ctx.read_line, fmt::format("Delete article {}?", id))) {
        ctx.out.line("Aborted.");
        co_return;
    }
    // Shared by the path building and the request, so an error from either is reported under the
    // same words. It refers to the id inside the coroutine's own args, which stay alive across the
    // co_await.
    const auto context = [&id] { return fmt::format("delete article {}", id); };
    std::string path = base::with_context_lazy(
        context, [&] { return fmt::format("/api/articles/{}", quarnet::api::segment(id, "article id")); });
    co_await net::in_context(client.delete_ignore(std::move(path)), context);
    report.done(fmt::format("Deleted article {}.", id));
}

}  // namespace qorm::commands::article::delete_cmd
