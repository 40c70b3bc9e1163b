/*
 * Sends an edited article file back to the tracker and refreshes the file's frontmatter from the
 * reply. The block supplies the article id, the title, the digest of the body at the last snapshot
 * and the time of that snapshot. These decide whether the body has changed locally and whether the
 * tracker's copy is newer. The remote article is fetched before the update, because both the stale
 * check and the title comparison need it.
 */
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "qorm/commands/article/article.hpp"
#include "net/in_context.hpp"
#include "qorm/presentation/mutation.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/articles.hpp"

namespace qorm::commands::article::push {

boost::asio::awaitable<void> run(const Context& ctx, const quarnet::client::Client& client, cli::ArticlePushArgs args) {
    const presentation::MutationReport report = ctx.mutation(args.json);
    const std::filesystem::path& path = args.file;
    const std::string text = read_text_file(path);
    frontmatter::ArticleFile file = base::with_context(fmt::format("parse frontmatter in {}", path.string()),
                                                       [&] { return frontmatter::read(text); });
    const frontmatter::ArticleFrontmatter& local = file.frontmatter;
    // This refers into file, as local does, so file.frontmatter must not be moved from while later
    // messages use it.
    const std::string& id = local.id;
    if (id.empty()) {
        throw base::Error(
            "frontmatter is missing `id:`; cannot push without an article id. Use `qorm article create` for new "
            "articles.");
    }
    // Sending an empty summary would erase the article's title.
    if (base::text::trim(local.summary).empty()) {
        throw base::Error(fmt::format(
            "frontmatter of {} has no `summary:`; set the article's title there before pushing", path.string()));
    }
    // Compares the body as it is now with the digest recorded in the block, so no request is
    // needed. A block without a digest counts as changed.
    const bool body_unchanged = frontmatter::sha256_hex(file.body) == local.content_sha256;

    // A dry run ends before any request, so it makes no stale check.
    if (report.dry_run()) {
        report.would(body_unchanged
                         ? fmt::format("body unchanged for {} ({}); would skip POST", id, path.string())
                         : fmt::format("would POST /api/articles/{} with updated content from {}", id, path.string()));
        co_return;
    }
    // Comes before the requests so that an error raised here stops the push while the tracker is
    // still untouched.
    check_write_back(path);

    const quarnet::models::Article remote = co_await net::in_context(
        quarnet::api::get_article(client, id), [&id] { return fmt::format("fetch remote article {} for stale check", id); });
    // Equal times pass: local 1000 against remote 1000 goes on, remote 1001 is refused. A block
    // without `updated` reads as 0, so a remote article with a positive time counts as newer.
    if (remote.updated > local.updated && !args.ignore_stale) {
        throw base::Error(fmt::format(
            "remote article {} was updated after local snapshot (remote: {}, local: {}); pass --ignore-stale to push "
            "anyway",
            id, remote.updated, local.updated));
    }
    // The title is compared as well, so an edited summary is pushed even when the body is the
    // same.
    if (body_unchanged && local.summary == remote.summary) {
        report.done(fmt::format("No changes to push for {} ({}).", id, path.string()));
        co_return;
    }

    const quarnet::models::Article updated = co_await net::in_context(
        quarnet::api::update_article(client, id, local.summary, file.body),
        [&id] { return fmt::format("update article {}", id); });
    // Writing the reply's update time into the block keeps the next push from taking this one for
    // someone else's change.
    write_back(path, frontmatter::write(frontmatter::ArticleFrontmatter::from_article(updated), file.body));

    if (args.json) {
        base::json::Raw object = base::json::Raw::object();
        object["action"] = "article_push";
        object["id"] = updated.id;
        object["id_readable"] = updated.id_readable;
        object["summary"] = updated.summary;
        object["updated"] = updated.updated;
        object["file"] = path.string();
        object["ok"] = true;
        report.json(object);
        co_return;
    }
    report.done(fmt::format("Pushed {} ({} bytes) to {}.", path.string(),
                                                          file.body.size(), updated.id_readable));
}

}  // namespace qorm::commands::article::push
