#pragma once
// Lays a context message over the failure of an awaited step, for command
// bodies and MCP tools alike.
//
//   auto me = co_await net::in_context(client.get_json<Me>(path), [&] { return fmt::format("parse {} response", url); });

#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace net {

/// Awaits `step`; its failure comes out under the message that `build`
/// makes, with the failure as its cause. `build` runs only on failure.
template <class T, class Build>
boost::asio::awaitable<T> in_context(boost::asio::awaitable<T> step, Build build) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(step);
        } else {
            co_return co_await std::move(step);
        }
    } catch (...) {
        base::rethrow_with_context(std::string(build()));
    }
}

}  // namespace net
