// The bodies of the knowledge-base article tools.

#include "pellox/tools/articles.hpp"

#include "pellox/tools/util.hpp"
#include "quarnet/api/articles.hpp"

namespace pellox::tools::articles {

// Filters that were not given are passed on as empty optionals, not as empty strings or a default
// number, so this body sets no limit of its own when `top` is absent.
boost::asio::awaitable<std::string> list_articles(const CallContext& call, ListArticlesArgs args) {
    co_return util::json(co_await quarnet::api::list_articles(call.client, std::move(args.project_short_name),
                                                              std::move(args.query), args.top));
}

boost::asio::awaitable<std::string> get_article(const CallContext& call, ArticleIdArgs args) {
    co_return util::json(co_await quarnet::api::get_article(call.client, std::move(args.id)));
}

boost::asio::awaitable<std::string> create_article(const CallContext& call, CreateArticleArgs args) {
    // Content that was not given becomes an empty string here, while an absent parent stays an
    // empty optional: the article is then created without one being named.
    co_return util::json(co_await quarnet::api::create_article(call.client, std::move(args.project_short_name),
                                                               std::move(args.summary),
                                                               std::move(args.content).value_or(std::string()),
                                                               std::move(args.parent_id)));
}

boost::asio::awaitable<std::string> update_article(const CallContext& call, UpdateArticleArgs args) {
    // Both optionals go through as they are, unlike the content in create_article, so an absent
    // field stays distinct from one given as an empty string.
    co_return util::json(co_await quarnet::api::update_article(call.client, std::move(args.id),
                                                               std::move(args.summary), std::move(args.content)));
}

boost::asio::awaitable<std::string> delete_article(const CallContext& call, ArticleIdArgs args) {
    // The ID is passed without a move because the answer still needs it after the deletion.
    co_await quarnet::api::delete_article(call.client, args.id);
    base::json::Raw out = base::json::Raw::object();
    out["ok"] = true;
    out["deleted_article_id"] = args.id;
    co_return util::json(out);
}

}  // namespace pellox::tools::articles
