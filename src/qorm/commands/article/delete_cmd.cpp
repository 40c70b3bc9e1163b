#include <utility>

#include <fmt/format.h>

#include "qorm/commands/article/article.hpp"
#include "qorm/presentation/output.hpp"
#include "qorm/runtime.hpp"
#include "quarnet/api/path.hpp"

namespace qorm::commands::article::delete_cmd {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::ArticleDeleteArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    const std::string& id = args.article_id;
    if (runtime::is_dry_run()) {
        presentation::report_dry_run(ctx.out, fmt::format("would DELETE /api/articles/{}", id));
        co_return;
    }
    if (!args.yes && !presentation::confirm(ctx.out, ctx.read_line, fmt::format("Delete article {}?", id))) {
        ctx.out.line("Aborted.");
        co_return;
    }
    const auto context = [&id] { return fmt::format("delete article {}", id); };
    std::string path = presentation::with_context_lazy(
        context, [&] { return fmt::format("/api/articles/{}", quarnet::api::segment(id, "article id")); });
    co_await presentation::in_context(client.delete_ignore(std::move(path)), context);
    presentation::print_unless_quiet(ctx.out, fmt::format("Deleted article {}.", id));
}

}  // namespace qorm::commands::article::delete_cmd
