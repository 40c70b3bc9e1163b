// The bodies of the knowledge-base article tools.

#include "pellox/tools/articles.hpp"

namespace pellox::tools::articles {

boost::asio::awaitable<std::string> list_articles(const CallContext& call, ListArticlesArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> get_article(const CallContext& call, ArticleIdArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> create_article(const CallContext& call, CreateArticleArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> update_article(const CallContext& call, UpdateArticleArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> delete_article(const CallContext& call, ArticleIdArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

}  // namespace pellox::tools::articles
