// The bodies of the user tools.

#include "pellox/tools/users.hpp"

namespace pellox::tools::users {

boost::asio::awaitable<std::string> get_current_user(const CallContext& call, NoArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> list_users(const CallContext& call, ListUsersArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> get_user(const CallContext& call, GetUserArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

}  // namespace pellox::tools::users
