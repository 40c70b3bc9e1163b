/*
 * Declares the six `qorm article` subcommands for the parser and turns the parser's matches back
 * into typed values. augment_subcommands runs first, before parsing, and gives each argument an id
 * and a value type; from_arg_matches later asks for the same ids through the getter of that type.
 * The two are tied only by these strings, so renaming an id or changing its type must be done in
 * both.
 */
#include "qorm/cli/article.hpp"

#include "qorm/cli/grammar/matches.hpp"
#include "qorm/cli/grammar/model.hpp"

namespace qorm::cli {

namespace g = grammar;

namespace {

constexpr const char* kJsonStatus = "Emit JSON instead of a status line";

// Shared by inspect, pull and delete. The id is required, so the reader takes it with text() and
// not optional_text().
g::Arg article_id() {
    return g::positional("article_id").make_required();
}

}  // namespace

g::Command& ArticleCommands::augment_subcommands(g::Command& article) {
    article.subcommand(g::Command("list", "List Knowledge Base articles")
                           .arg(g::option("project", "Restrict to one project (short name, e.g. \"ABC\")"))
                           .arg(g::option("query", "Free-text query, joined with --project when both are given")
                                    .with_short('q'))
                           .arg(g::option("top", "Return at most this many articles", g::ValueType::Unsigned32))
                           .arg(g::flag("json", "Emit JSON instead of a table")));
    article.subcommand(g::Command("inspect", "Inspect a single article (metadata + content preview)")
                           .arg(article_id())
                           .arg(g::flag("full", "Print the full content body (default: first 20 lines)"))
                           .arg(g::flag("json", "Emit JSON instead of a formatted summary")));
    article.subcommand(g::Command("pull", "Download one article to a local Markdown file with YAML frontmatter")
                           .arg(article_id())
                           .arg(g::option("out", "Output path. Default: ./<id>.md in the current directory",
                                          g::ValueType::Path))
                           .arg(g::flag("overwrite", "Overwrite the output file if it already exists")));
    // The id `ignore_stale` has an underscore here and where it is read back, while the user types
    // `--ignore-stale`.
    article.subcommand(
        g::Command("push", "Push edits from a local Markdown file back to YouTrack")
            .arg(g::positional("file", "Markdown file produced by `qorm article pull` (or `create`)", g::ValueType::Path)
                     .make_required())
            .arg(g::flag("ignore_stale",
                         "Push even when the remote `updated` is newer than the local snapshot (default: refuse, to "
                         "avoid clobbering a concurrent edit). The flag is `--ignore-stale` rather than `--force` to "
                         "match the no-force-flag rule"))
            .arg(g::flag("json", kJsonStatus)));
    // Nothing is merged with the file at this point: the three overrides stay optional, so a
    // missing --project can still be told from a given one when the frontmatter is weighed.
    article.subcommand(
        g::Command("create", "Create a new article from a local Markdown file")
            .arg(g::positional("file",
                               "Local Markdown file. Frontmatter is optional; if `project:` is set in frontmatter and "
                               "`--project` is omitted, the frontmatter wins",
                               g::ValueType::Path)
                     .make_required())
            .arg(g::option("project", "Project short name. Overrides any `project:` in the file's frontmatter"))
            .arg(g::option("parent", "Parent article id (creates a nested article). Overrides `parent:` in the "
                                     "file's frontmatter if both are present"))
            .arg(g::option("summary", "Override the `summary:` frontmatter field (or use the first H1 of the body "
                                      "if no frontmatter exists)"))
            .arg(g::flag("json", kJsonStatus)));
    article.subcommand(g::Command("delete", "Delete an article")
                           .arg(article_id())
                           .arg(g::flag("yes", "Skip the confirmation prompt").with_short('y')));
    return article;
}

// Picks the variant alternative by the subcommand's name and fills its args by position: the outer
// braces make ArticleCommands, the next the alternative, the inner ones the args struct. `article
// list --project ABC --top 5` gives List with project "ABC", no query, top 5 and json false.
ArticleCommands ArticleCommands::from_arg_matches(const g::Matches& article) {
    const auto [name, m] = article.chosen_subcommand();
    if (name == "list") {
        return {List{{m->optional_text("project"), m->optional_text("query"), m->optional_u32("top"),
                      m->flag("json")}}};
    }
    if (name == "inspect") {
        return {Inspect{{m->text("article_id"), m->flag("full"), m->flag("json")}}};
    }
    if (name == "pull") {
        return {Pull{{m->text("article_id"), m->optional_path("out"), m->flag("overwrite")}}};
    }
    if (name == "push") {
        return {Push{{m->path("file"), m->flag("ignore_stale"), m->flag("json")}}};
    }
    if (name == "create") {
        // Project, parent and summary have one type, so the values must follow the field order of
        // ArticleCreateArgs; two swapped here would still compile.
        return {Create{{m->path("file"), m->optional_text("project"), m->optional_text("parent"),
                        m->optional_text("summary"), m->flag("json")}}};
    }
    if (name == "delete") {
        return {Delete{{m->text("article_id"), m->flag("yes")}}};
    }
    // Reached when a subcommand is in the grammar but has no branch above. The call must not
    // return, as no value follows it.
    g::throw_unrecognized_subcommand(name);
}

}  // namespace qorm::cli
