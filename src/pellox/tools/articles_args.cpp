/*
 * Describes the argument records of the article tools, one static table per struct, built at the
 * first call of its json_record overload. Which fields a caller must give is decided here by
 * `required` and `optional`, and the optional ones are std::optional members in the structs. The
 * tool bodies can therefore use the required members without checking for presence.
 */
#include "pellox/tools/articles.hpp"

namespace pellox::tools::articles {

using enum base::json::ReadRule;
using enum base::json::WriteRule;
using base::json::field;
namespace logged = base::json::logged;

const base::json::RecordSpec& json_record(const ListArticlesArgs*) {
    // No field is required, so an empty argument object is accepted and leaves all three members
    // without a value.
    static const auto spec = base::json::record<ListArticlesArgs>("ListArticlesArgs", {
        field<&ListArticlesArgs::project_short_name>("project_short_name", optional, omitted_when_absent,
                            "Optional project short name to filter by (e.g. `PROJ`).",
                            logged::value("project")),
        field<&ListArticlesArgs::query>("query", optional, omitted_when_absent,
                            "Optional YouTrack search query to filter articles.",
                            logged::value()),
        field<&ListArticlesArgs::top>("top", optional, omitted_when_absent,
                            "Maximum number of articles to return.",
                            logged::value()),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const ArticleIdArgs*) {
    // Shared by get_article and delete_article, so a change here affects both tools. The JSON key
    // is plain `id`, but it is logged as `article_id`, which says what kind of ID it is among
    // other log fields.
    static const auto spec = base::json::record<ArticleIdArgs>("ArticleIdArgs", {
        field<&ArticleIdArgs::id>("id", required, always,
                            "Article ID, either the readable ID (e.g. `PROJ-A-1`) or the database ID.",
                            logged::value("article_id")),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const CreateArticleArgs*) {
    // The fields are logged unevenly on purpose of their kind: project and parent through `value`,
    // the content through `given` under the name `has_content`, and the summary with no log entry
    // at all. Keep a new free-text field off `value` to stay in line with this.
    static const auto spec = base::json::record<CreateArticleArgs>("CreateArticleArgs", {
        field<&CreateArticleArgs::project_short_name>("project_short_name", required, always,
                            "Project short name the article belongs to (e.g. `PROJ`).",
                            logged::value("project")),
        field<&CreateArticleArgs::summary>("summary", required, always,
                            "Article summary (title)."),
        field<&CreateArticleArgs::content>("content", optional, omitted_when_absent,
                            "Article content (Markdown).",
                            logged::given("has_content")),
        field<&CreateArticleArgs::parent_id>("parent_id", optional, omitted_when_absent,
                            "Optional parent article ID to nest this article under.",
                            logged::value()),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const UpdateArticleArgs*) {
    // Only the ID is required; the caller may give either of the other two fields or both. Here
    // the summary does have a log entry, through `given`, since it is optional in an update but
    // required in a creation.
    static const auto spec = base::json::record<UpdateArticleArgs>("UpdateArticleArgs", {
        field<&UpdateArticleArgs::id>("id", required, always,
                            "Article ID, either the readable ID or the database ID.",
                            logged::value("article_id")),
        field<&UpdateArticleArgs::summary>("summary", optional, omitted_when_absent,
                            "New summary (title).",
                            logged::given("has_summary")),
        field<&UpdateArticleArgs::content>("content", optional, omitted_when_absent,
                            "New content (Markdown).",
                            logged::given("has_content")),
    });
    return spec;
}

}  // namespace pellox::tools::articles
