#pragma once
// The argument records and tool bodies of the knowledge-base article tools. Each record is read
// from a call's arguments and publishes its input schema and log summary from
// one field table (articles_args.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "pellox/tools/call.hpp"

namespace pellox::tools::articles {

struct ListArticlesArgs {
    std::optional<std::string> project_short_name;
    std::optional<std::string> query;
    std::optional<std::uint32_t> top;
};
const base::json::RecordSpec& json_record(const ListArticlesArgs*);

struct ArticleIdArgs {
    std::string id;
};
const base::json::RecordSpec& json_record(const ArticleIdArgs*);

struct CreateArticleArgs {
    std::string project_short_name;
    std::string summary;
    std::optional<std::string> content;
    std::optional<std::string> parent_id;
};
const base::json::RecordSpec& json_record(const CreateArticleArgs*);

struct UpdateArticleArgs {
    std::string id;
    std::optional<std::string> summary;
    std::optional<std::string> content;
};
const base::json::RecordSpec& json_record(const UpdateArticleArgs*);

/// `list_articles`
boost::asio::awaitable<std::string> list_articles(const CallContext& call, ListArticlesArgs args);
/// `get_article`
boost::asio::awaitable<std::string> get_article(const CallContext& call, ArticleIdArgs args);
/// `create_article`
boost::asio::awaitable<std::string> create_article(const CallContext& call, CreateArticleArgs args);
/// `update_article`
boost::asio::awaitable<std::string> update_article(const CallContext& call, UpdateArticleArgs args);
/// `delete_article`
boost::asio::awaitable<std::string> delete_article(const CallContext& call, ArticleIdArgs args);

}  // namespace pellox::tools::articles
