/*
 * Posts one comment whose text comes from positional words or from the file option. The text is
 * settled and checked before the dry-run branch, so a preview shows exactly what would be sent.
 * One envelope, built once, goes with both the preview and the success report.
 */
#include "qorm/commands/issue/comment.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/commands/issue/read_text_arg.hpp"
#include "qorm/presentation/mutation.hpp"
#include "quarnet/api/commands.hpp"

namespace qorm::commands::issue::comment {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueCommentArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    std::optional<std::string> typed;
    // The words are joined by single blanks: the three arguments `fixed`, `in`, `main` become
    // `fixed in main`. Without words `typed` stays unset rather than empty, so the helper sees an
    // absent text.
    if (!args.text.empty()) typed = fmt::format("{}", fmt::join(args.text, " "));
    const std::optional<std::string> text = read_text_arg(std::move(typed), args.comment_file, ctx.read_stdin);
    // Blank texts are posted as they are; only a missing or empty one is refused.
    if (!text || text->empty()) {
        throw base::Error("comment text is required: pass it positionally or via --comment-file");
    }
    const presentation::MutationReport report = ctx.mutation(args.json);
    const auto envelope = presentation::Envelope::about("issue", args.issue_id, "comment").add("text", *text);
    if (report.dry_run()) {
        report.would(fmt::format("would POST a comment to {}: {}", args.issue_id, *text), envelope);
        co_return;
    }
    co_await net::in_context(quarnet::api::add_comment(client, args.issue_id, *text), [] { return "add comment"; });
    report.done(fmt::format("Comment added to {}.", args.issue_id), envelope);
}

}  // namespace qorm::commands::issue::comment
