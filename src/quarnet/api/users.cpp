/*
 * Reads tracker users, each operation with a single GET whose reply is decoded straight into the
 * model. All of them ask for the same fields, so a user looks alike whichever way it was read.
 */
#include "quarnet/api/users.hpp"

#include <fmt/core.h>

#include "quarnet/api/path.hpp"

namespace quarnet::api {

namespace {

constexpr const char* kUserFields = "id,login,fullName,email,banned";

}  // namespace

boost::asio::awaitable<models::User> get_user_me(const client::Client& client) {
    co_return co_await client.get_json<models::User>(fmt::format("/api/users/me?fields={}", kUserFields));
}

boost::asio::awaitable<models::User> get_user(const client::Client& client, std::string login) {
    // A login that cannot be a path segment raises ApiError::invalid here, before the request.
    const auto path = fmt::format("/api/users/{}?fields={}", segment(login, "login"), kUserFields);
    co_return co_await client.get_json<models::User>(path);
}

boost::asio::awaitable<std::vector<models::User>> list_users(const client::Client& client,
                                                            std::optional<std::string> query, std::uint32_t top) {
    auto path = fmt::format("/api/users?fields={}&$top={}", kUserFields, top);
    // An empty query leaves the parameter out altogether, while one of blanks only is still sent,
    // each space as %20.
    if (query && !query->empty()) {
        path += fmt::format("&query={}", query_value(*query, "query"));
    }
    co_return co_await client.get_json<std::vector<models::User>>(path);
}

}  // namespace quarnet::api
