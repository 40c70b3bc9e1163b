#pragma once
// Tracker users: the token's own user, one user by login, and a listing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarnet/client.hpp"
#include "quarnet/models/user.hpp"

namespace quarnet::api {

/// The user the token belongs to.
boost::asio::awaitable<models::User> get_user_me(const client::Client& client);

/// The user with the login `login` (percent-encoded into the path).
boost::asio::awaitable<models::User> get_user(const client::Client& client, std::string login);

/// At most `top` users, filtered by `query` when it is given and not empty
/// (sent untrimmed); one request, not paged.
boost::asio::awaitable<std::vector<models::User>> list_users(const client::Client& client,
                                                            std::optional<std::string> query, std::uint32_t top);

}  // namespace quarnet::api
