/*
 * Answers each upstream question a front asks without opening a connection: no account is
 * connected, the set of connected ids is empty, and the not-configured text, which a test may give
 * at construction, comes back whatever argument is passed in.
 */
#pragma once
// An upstream directory with no account connected, for fronts under test.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dorvane/web/app.hpp"

namespace testing_front {

class NoUpstream : public dorvane::web::UpstreamDirectory {
public:
    explicit NoUpstream(std::string message = "") : message_(std::move(message)) {}
    boost::asio::awaitable<bool> is_connected(const dorvane::db::Pool&, std::int64_t) const override { co_return false; }
    boost::asio::awaitable<std::set<std::int64_t>> connected_account_ids(const dorvane::db::Pool&) const override {
        co_return std::set<std::int64_t>{};
    }
    std::string settings_path() const override { return "/instance"; }
    std::string not_configured_message(std::string_view) const override { return message_; }

private:
    std::string message_;
};

}  // namespace testing_front
