// The bodies of the user tools.

#include "pellox/tools/users.hpp"

#include "pellox/tools/util.hpp"
#include "quarnet/api/users.hpp"

namespace pellox::tools::users {

boost::asio::awaitable<std::string> get_current_user(const CallContext& call, NoArgs /*args*/) {
    co_return util::json(co_await quarnet::api::get_user_me(call.client));
}

boost::asio::awaitable<std::string> list_users(const CallContext& call, ListUsersArgs args) {
    // An absent `top` becomes 100, the default that the field's description in users_args.cpp
    // promises, so change both together. An explicit 0 is passed on as 0, because value_or
    // replaces only a missing value.
    co_return util::json(co_await quarnet::api::list_users(call.client, std::move(args.query), args.top.value_or(100)));
}

boost::asio::awaitable<std::string> get_user(const CallContext& call, GetUserArgs args) {
    co_return util::json(co_await quarnet::api::get_user(call.client, std::move(args.login)));
}

}  // namespace pellox::tools::users
