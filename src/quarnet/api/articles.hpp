#pragma once
// Knowledge-base articles: reading one, listing, creating and changing them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarnet/client.hpp"
#include "quarnet/models/article.hpp"

namespace quarnet::api {

/// One article with all its fields.
boost::asio::awaitable<models::Article> get_article(const client::Client& client, std::string article_id);

/// Articles, optionally of the project `project_short_name` and filtered by
/// `query`, with the listing's short selection. With `top`, one request of
/// at most that many; without, every page. A short name holding a brace is
/// refused with ApiError::invalid before any request.
boost::asio::awaitable<std::vector<models::Article>> list_articles(const client::Client& client,
                                                                  std::optional<std::string> project_short_name,
                                                                  std::optional<std::string> query,
                                                                  std::optional<std::uint32_t> top);

/// Creates an article in the project `project_short_name`; `summary` and
/// `content` are sent as passed, `parent_id` only when not empty. A blank
/// short name or summary fails with ApiError::invalid before any request.
boost::asio::awaitable<models::Article> create_article(const client::Client& client,
                                                       std::string project_short_name, std::string summary,
                                                       std::string content, std::optional<std::string> parent_id);

/// Sends the given summary and content (an empty text counts as given);
/// neither fails with ApiError::invalid before any request.
boost::asio::awaitable<models::Article> update_article(const client::Client& client, std::string article_id,
                                                       std::optional<std::string> summary,
                                                       std::optional<std::string> content);

/// One DELETE of the article, never repeated; the reply is ignored.
boost::asio::awaitable<void> delete_article(const client::Client& client, std::string article_id);

}  // namespace quarnet::api
