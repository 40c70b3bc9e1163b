/*
 * Fetches an article and saves it as a file of frontmatter and content, the form that push reads
 * back. The file name is the one given or is derived from the article's id. Unless overwriting is
 * allowed, an existing file is refused twice: by an early check and again by the write itself,
 * which covers a file that appears in between.
 */
#include <cerrno>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "qorm/commands/article/article.hpp"
#include "net/in_context.hpp"
#include "qorm/presentation/mutation.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/articles.hpp"
#include "sys/files.hpp"

namespace qorm::commands::article::pull {
namespace {

// A name that stays inside the working folder: one path component.
bool is_one_file_name(std::string_view name) {
    // The id comes from the tracker's reply, so it is checked before it becomes a path: "a/b"
    // would name a file in another folder, and a NUL would cut the name short in system calls.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

base::Error already_exists(const std::filesystem::path& path) {
    return base::Error(fmt::format("{} already exists; pass --overwrite to replace it", path.string()));
}

}  // namespace

// An article shown as DOCS-A-3 goes to DOCS-A-3.md in the working folder.
std::filesystem::path default_out_path(const quarnet::models::Article& article) {
    const std::string id = display_id(article);
    if (!is_one_file_name(id)) {
        throw base::Error(fmt::format("article id `{}` cannot be used as a file name; pass --out", id));
    }
    return std::filesystem::path(fmt::format("{}.md", id));
}

boost::asio::awaitable<void> run(const Context& ctx, const quarnet::client::Client& client, cli::ArticlePullArgs args) {
    const presentation::MutationReport report = ctx.mutation();
    const std::string& id = args.article_id;
    const quarnet::models::Article article = co_await net::in_context(
        quarnet::api::get_article(client, id), [&id] { return fmt::format("fetch article {}", id); });
    // The name check applies to the derived name; a path given with --out is used as it stands.
    const std::filesystem::path out = args.out ? *args.out : default_out_path(article);

    // A dry run still fetches the article, since the message needs its id and perhaps the derived
    // name, but it does not look for an existing file.
    if (report.dry_run()) {
        report.would(fmt::format("would write article {} to {}", display_id(article), out.string()));
        co_return;
    }
    if (!args.overwrite && sys::files::exists(out)) throw already_exists(out);

    const std::string text =
        frontmatter::write(frontmatter::ArticleFrontmatter::from_article(article), article.content);
    try {
        // Without --overwrite the file is created only if the name is still
        // free when it is renamed into place; with it a read-only file is
        // refused, as writing it in place would be.
        sys::files::write_file_atomically(
            out, text, {.owner_only = false, .replace = args.overwrite, .refuse_read_only = true});
    } catch (const sys::files::FileError& error) {
        // EEXIST here means the name was taken after the check above, so it gets the same message.
        // An exception thrown in this handler does not enter the catch-all below, so no "write"
        // context is added.
        if (!args.overwrite && error.code() == EEXIST) throw already_exists(out);
        base::rethrow_with_context(fmt::format("write {}", out.string()));
    } catch (...) {
        base::rethrow_with_context(fmt::format("write {}", out.string()));
    }
    report.done(fmt::format("Pulled article {} to {}", display_id(article), out.string()));
}

}  // namespace qorm::commands::article::pull
