/*
 * Turns article operations into REST calls: a path, for writes a JSON body, then one awaited
 * client call. Reading, creating and updating ask for the full field selection, listing for a
 * shorter one. Creating first needs a lookup, because the body names the project by id and the
 * caller passes a short name. As the functions are coroutines, a refusal is thrown when the result
 * is awaited, not at the call.
 */
#include "quarnet/api/articles.hpp"

#include <fmt/core.h>

#include <utility>

#include "base/json.hpp"
#include "base/text.hpp"
#include "quarnet/api/error.hpp"
#include "quarnet/api/pages.hpp"
#include "quarnet/api/path.hpp"
#include "quarnet/api/projects.hpp"
#include "quarnet/query.hpp"

namespace quarnet::api {

namespace {

using base::json::Raw;

constexpr const char* kArticleFields =
    "id,idReadable,summary,content,updated,created,hasChildren,parentArticle(id,idReadable,summary),"
    "project(id,shortName,name),tags(id,name),visibility,reporter(login,fullName)";
// Leaves out content, so a caller that needs an article's text has to fetch that article with
// get_article.
constexpr const char* kArticleListFields =
    "id,idReadable,summary,updated,parentArticle(id,idReadable,summary),project(id,shortName,name)";

// Shared by get_article and update_article, so an update's reply carries the same fields as a
// read.
std::string article_path(std::string_view article_id) {
    return fmt::format("/api/articles/{}?fields={}", segment(article_id, "article id"), kArticleFields);
}

}  // namespace

boost::asio::awaitable<models::Article> get_article(const client::Client& client, std::string article_id) {
    co_return co_await client.get_json<models::Article>(article_path(article_id));
}

boost::asio::awaitable<std::vector<models::Article>> list_articles(const client::Client& client,
                                                                  std::optional<std::string> project_short_name,
                                                                  std::optional<std::string> query_text,
                                                                  std::optional<std::uint32_t> top) {
    auto text = query::build_article_query(project_short_name, query_text);
    if (!text) {
        throw ApiError::invalid(std::move(text.error()));
    }
    auto path = fmt::format("/api/articles?fields={}", kArticleListFields);
    // With neither filter in the text, the parameter is dropped rather than sent empty.
    if (!text->empty()) {
        path += fmt::format("&query={}", query_value(*text, "query"));
    }
    // Only a missing top reads every page; a top of 0 is still sent, as $top=0, in a single
    // request.
    if (!top) {
        co_return co_await fetch_all_pages<models::Article>(client, std::move(path));
    }
    path += fmt::format("&$top={}", *top);
    co_return co_await client.get_json<std::vector<models::Article>>(path);
}

boost::asio::awaitable<models::Article> create_article(const client::Client& client,
                                                       std::string project_short_name, std::string summary,
                                                       std::string content, std::optional<std::string> parent_id) {
    // The trimmed copy serves the test only: " Plan " passes and is sent with its blanks, while "
    // " is refused before the lookup.
    if (base::text::trim(project_short_name).empty()) {
        throw ApiError::invalid("project short name is required");
    }
    if (base::text::trim(summary).empty()) {
        throw ApiError::invalid("article summary is required");
    }
    const auto project_id = co_await resolve_project_id(client, std::move(project_short_name));

    Raw body = Raw::object();
    body["project"] = Raw{{"id", project_id}};
    body["summary"] = std::move(summary);
    body["content"] = std::move(content);
    // An empty parent id counts as none, so the key is left out of the body.
    if (parent_id && !parent_id->empty()) {
        body["parentArticle"] = Raw{{"id", *parent_id}};
    }
    co_return co_await client.post_json<models::Article>(fmt::format("/api/articles?fields={}", kArticleFields),
                                                         std::move(body));
}

boost::asio::awaitable<models::Article> update_article(const client::Client& client, std::string article_id,
                                                       std::optional<std::string> summary,
                                                       std::optional<std::string> content) {
    if (!summary && !content) {
        throw ApiError::invalid("nothing to update: pass at least one of summary, content");
    }
    // Only given fields become keys, so the request does not mention the other one; an empty
    // content still goes out as "".
    Raw body = Raw::object();
    if (summary) {
        body["summary"] = std::move(*summary);
    }
    if (content) {
        body["content"] = std::move(*content);
    }
    co_return co_await client.post_json<models::Article>(article_path(article_id), std::move(body));
}

boost::asio::awaitable<void> delete_article(const client::Client& client, std::string article_id) {
    co_await client.delete_ignore(fmt::format("/api/articles/{}", segment(article_id, "article id")));
}

}  // namespace quarnet::api
