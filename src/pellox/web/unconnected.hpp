#pragma once
// The instance directory of a service that has no instance table: no
// account is connected, and a tool call is told where to connect one.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "dorvane/web/app.hpp"

namespace pellox::web {

class Unconnected final : public dorvane::web::UpstreamDirectory {
public:
    boost::asio::awaitable<bool> is_connected(const dorvane::db::Pool&, std::int64_t) const override { co_return false; }
    boost::asio::awaitable<std::set<std::int64_t>> connected_account_ids(const dorvane::db::Pool&) const override {
        co_return std::set<std::int64_t>{};
    }
    std::string settings_path() const override { return "/instance"; }
    std::string not_configured_message(std::string_view settings_url) const override {
        return fmt::format("This account has no YouTrack instance yet, so there is nothing to call. Add one (base "
                           "URL + permanent token) at {}, then try again.",
                           settings_url);
    }
};

}  // namespace pellox::web
