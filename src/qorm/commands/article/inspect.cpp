/*
 * Fetches one article and shows it either as JSON or as a text page of a title, aligned fields and
 * indented content. The text page is cut to a preview unless the full content is asked for, while
 * the JSON branch passes on the whole article regardless of that flag. Small helpers turn optional
 * parts of the article into text, with "N/A" for what is absent.
 */
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qorm/commands/article/article.hpp"
#include "net/in_context.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/articles.hpp"
#include "quarnet/output.hpp"

namespace qorm::commands::article::inspect {
namespace {

constexpr std::size_t kPreviewLines = 20;

// A project with both names reads "Docs (DOCS)"; without a full name the short name stands alone.
std::string project_text(const quarnet::models::Article& article) {
    if (!article.project) return "N/A";
    const auto& project = *article.project;
    return project.name.empty() ? project.short_name : fmt::format("{} ({})", project.name, project.short_name);
}

std::string parent_text(const quarnet::models::Article& article) {
    if (!article.parent_article) return "N/A";
    const auto& ref = *article.parent_article;
    // Both choices are members of the article, so the reference binds to one of them without a
    // copy.
    const std::string& id = ref.id_readable.empty() ? ref.id : ref.id_readable;
    return ref.summary.empty() ? id : fmt::format("{} ({})", id, ref.summary);
}

std::string tags_text(const quarnet::models::Article& article) {
    std::string names;
    for (const auto& tag : article.tags) {
        if (!names.empty()) names += ", ";
        names += tag.name;
    }
    return names.empty() ? "N/A" : names;
}

// Lines at each line feed, a carriage return before it dropped; a final
// line feed ends the last line rather than starting an empty one.
std::vector<std::string_view> content_lines(std::string_view content) {
    // The views share the storage of content, so that string has to outlive the result. "a\r\n\nb"
    // gives "a", "" and "b".
    std::vector<std::string_view> lines;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        // Without a line feed after it, a final carriage return is content and stays.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        content.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

boost::asio::awaitable<void> run(const Context& ctx, const quarnet::client::Client& client, cli::ArticleInspectArgs args) {
    const std::string& id = args.article_id;
    // The lambda and the request use the id inside args, which the coroutine frame keeps alive
    // while the request is pending.
    const quarnet::models::Article article = co_await net::in_context(
        quarnet::api::get_article(client, id), [&id] { return fmt::format("inspect article {}", id); });
    if (args.json) {
        presentation::print_json(ctx.out, article);
    } else {
        render(ctx.out, article, args.full);
    }
}

void print_field(presentation::Stream& out, std::string_view label, std::string value) {
    // The colon is joined to the label first so that the padding comes after it. "Internal ID:"
    // fills the 12 columns exactly; a longer label would push its value out of line with the
    // others.
    out.println("  {:<12} {}", fmt::format("{}:", label), value.empty() ? "N/A" : value);
}

void render(presentation::Stream& out, const quarnet::models::Article& article, bool full) {
    out.println("{}: {}", display_id(article), article.summary);
    out.line("");
    out.line("Fields:");
    print_field(out, "Project", project_text(article));
    print_field(out, "Parent", parent_text(article));
    print_field(out, "Updated", quarnet::output::format_millis(article.updated));
    print_field(out, "Created", quarnet::output::format_millis(article.created));
    print_field(out, "Tags", tags_text(article));
    print_field(out, "Internal ID", article.id);
    out.line("");
    out.line("Content:");
    if (article.content.empty()) {
        out.line("  (empty)");
        // Returning here also keeps the line count and the "more lines" note from applying to an
        // empty article.
        return;
    }
    const auto lines = content_lines(article.content);
    // With 25 lines and no full flag, 20 are shown and the note below reports 5 more.
    const std::size_t shown = full ? lines.size() : std::min(lines.size(), kPreviewLines);
    std::string text;
    for (std::size_t i = 0; i < shown; ++i) text += fmt::format("  {}\n", lines[i]);
    out.write(text);
    if (shown < lines.size()) {
        out.println("  ... ({} more lines, pass --full or `qorm article pull` to read the rest)", lines.size() - shown);
    }
}

}  // namespace qorm::commands::article::inspect
