/*
 * Creates a tracker article from a local text file, then rewrites that file with the new article's
 * frontmatter above the same body. The text is split into an optional block and a body, and
 * project, parent and summary are each taken from the command line first and the block second,
 * with the body's first heading as a last source for the summary. A dry run ends before the
 * write-back check. That check precedes the POST, because after a successful POST the article
 * exists whether or not the file can be updated.
 */
#include <cstddef>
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

namespace qorm::commands::article::create {
namespace {

constexpr std::size_t kHeadingLines = 50;

// Finds the first level-one heading with text: "\n## Intro\n# Setup\r\n" passes over the blank
// line and the `##` line and gives "Setup".
std::optional<std::string> first_heading(std::string_view body) {
    for (std::size_t n = 0; n < kHeadingLines && !body.empty(); ++n) {
        const std::size_t end = body.find('\n');
        std::string_view line = body.substr(0, end);
        // A last line without a line feed must empty the view to end the loop: npos + 1 wraps to 0
        // and would scan the same line again.
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view trimmed = base::text::trim(line);
        if (!trimmed.starts_with("# ")) continue;
        const std::string_view title = base::text::trim(trimmed.substr(2));
        if (!title.empty()) return std::string(title);
    }
    return std::nullopt;
}

}  // namespace

std::string resolve_project(const cli::ArticleCreateArgs& args, const std::optional<ArticleFrontmatter>& block) {
    if (args.project && !args.project->empty()) return *args.project;
    if (block && !block->project.empty()) return block->project;
    throw base::Error("project short name is required: pass --project or set `project:` in the file's frontmatter");
}

std::optional<std::string> resolve_parent(const cli::ArticleCreateArgs& args,
                                          const std::optional<ArticleFrontmatter>& block) {
    // An empty --parent counts as not given, so it does not clear a parent named in the block.
    if (args.parent && !args.parent->empty()) return *args.parent;
    if (block && !block->parent.empty()) return block->parent;
    return std::nullopt;
}

std::string resolve_summary(const cli::ArticleCreateArgs& args, const std::optional<ArticleFrontmatter>& block,
                            std::string_view body) {
    // Trimming serves the test alone: a blank summary falls through to the next source, while one
    // with outer spaces is returned as given.
    if (args.summary && !base::text::trim(*args.summary).empty()) return *args.summary;
    if (block && !base::text::trim(block->summary).empty()) return block->summary;
    if (auto heading = first_heading(body)) return std::move(*heading);
    throw base::Error(
        "article summary is required: pass --summary, set `summary:` in the file's frontmatter, or start the body "
        "with a `# Heading` line");
}

boost::asio::awaitable<void> run(const Context& ctx, const quarnet::client::Client& client, cli::ArticleCreateArgs args) {
    const presentation::MutationReport report = ctx.mutation(args.json);
    const std::filesystem::path& path = args.file;
    std::string text = read_text_file(path);

    std::optional<ArticleFrontmatter> block;
    std::string body;
    // The trim lets a file with blank lines before its fence reach read, which wants the fence at
    // the first byte and reports an error, instead of sending the block as body text.
    if (base::text::trim(text).starts_with("---")) {
        frontmatter::ArticleFile file = base::with_context(fmt::format("parse frontmatter in {}", path.string()),
                                                           [&] { return frontmatter::read(text); });
        block = std::move(file.frontmatter);
        body = std::move(file.body);
    } else {
        body = std::move(text);
    }

    // Resolving comes before the dry-run test, so a dry run also fails on a missing project or
    // summary.
    std::string project = resolve_project(args, block);
    std::optional<std::string> parent = resolve_parent(args, block);
    std::string summary = resolve_summary(args, block, body);

    if (report.dry_run()) {
        report.would(fmt::format("would POST /api/articles for project '{}' with summary '{}'", project, summary));
        co_return;
    }
    check_write_back(path);

    // The body is not moved, since the write-back below still needs it.
    const quarnet::models::Article created = co_await net::in_context(
        quarnet::api::create_article(client, project, std::move(summary), body, std::move(parent)),
        [] { return "create article"; });
    write_back(path, frontmatter::write(ArticleFrontmatter::from_article(created), body));

    if (args.json) {
        base::json::Raw object = base::json::Raw::object();
        object["action"] = "article_create";
        object["id"] = created.id;
        object["id_readable"] = created.id_readable;
        object["summary"] = created.summary;
        object["project"] = project;
        object["file"] = path.string();
        object["ok"] = true;
        report.json(object);
        co_return;
    }
    report.done(fmt::format("Created article {}: {} (frontmatter written back to {})",
                                                          display_id(created), created.summary, path.string()));
}

}  // namespace qorm::commands::article::create
