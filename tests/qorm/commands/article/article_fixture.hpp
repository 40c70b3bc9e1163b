#pragma once
// Article command tests: the fake tracker's article paths and replies.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "qorm/commands/article/article.hpp"
#include "qorm/commands/tracker_fixture.hpp"

namespace qorm_test {

inline constexpr std::string_view kArticleFields =
    "id,idReadable,summary,content,updated,created,hasChildren,parentArticle(id,idReadable,summary),"
    "project(id,shortName,name),tags(id,name),visibility,reporter(login,fullName)";

/// The one-article path of `id` (already encoded).
inline std::string article_path(std::string_view id) { return fmt::format("/api/articles/{}?fields={}", id, kArticleFields); }

/// An article reply; `content` and `summary` are JSON string bodies without quotes.
inline std::string article_json(std::string_view summary, std::string_view content, long long updated,
                                std::string_view id_readable = "DOCS-A-3") {
    return fmt::format(
        R"({{"id":"24-7","idReadable":"{}","summary":"{}","content":"{}","updated":{},"created":1,)"
        R"("project":{{"id":"0-1","shortName":"DOCS","name":"Docs"}},"tags":[{{"id":"t","name":"howto"}}]}})",
        id_readable, summary, content, updated);
}

inline auto article_command(qorm::cli::ArticleCommands cmd) {
    return [cmd](const qorm::commands::Context& ctx, qorm::commands::ConfigChoice choice) {
        return qorm::commands::article::run(ctx, cmd, choice);
    };
}

}  // namespace qorm_test
