#pragma once
// The argument records and tool bodies of the user tools. Each record is read
// from a call's arguments and publishes its input schema and log summary from
// one field table (users_args.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "pellox/tools/call.hpp"
#include "pellox/tools/no_args.hpp"

namespace pellox::tools::users {

using tools::NoArgs;

struct ListUsersArgs {
    std::optional<std::string> query;
    std::optional<std::uint32_t> top;
};
const base::json::RecordSpec& json_record(const ListUsersArgs*);

struct GetUserArgs {
    std::string login;
};
const base::json::RecordSpec& json_record(const GetUserArgs*);

/// `get_current_user`
boost::asio::awaitable<std::string> get_current_user(const CallContext& call, NoArgs args);
/// `list_users`
boost::asio::awaitable<std::string> list_users(const CallContext& call, ListUsersArgs args);
/// `get_user`
boost::asio::awaitable<std::string> get_user(const CallContext& call, GetUserArgs args);

}  // namespace pellox::tools::users
