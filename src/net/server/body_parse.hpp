#pragma once
// Parsing a request's body in its handler: what the parse builds is charged
// beside the body as it is built (BodyWork::charge), and a large body is
// parsed off the I/O threads, so that neither the memory a parse builds
// nor the time it takes escapes the server's bounds.
//
//   auto message = co_await net::server::parse_body(request, [&](const net::server::Growth& growth) {
//       return read_message(request.body, growth);
//   });

#include "net/server/http.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>

namespace net::server {

/// Bodies from this size on are parsed off the I/O threads; a smaller one
/// parses in less time than the hand-off takes.
inline constexpr std::size_t off_loop_body_bytes = 64 * 1024;

/// Told what a parse builds as it grows: `bytes` more.
using Growth = std::function<void(std::size_t bytes)>;

/// What a parse of the request's body tells of its growth: charged to the
/// request's body work; empty for a request that has none.
Growth built_growth(const Request& request);

/// `parse(growth)`, which reads the request's body and tells `growth` what
/// it builds; off the I/O threads when the body is large. A Rejection that
/// charging throws, or anything `parse` throws, reaches the caller.
template <class Parse>
boost::asio::awaitable<std::invoke_result_t<Parse&, const Growth&>> parse_body(const Request& request, Parse parse) {
    using Result = std::invoke_result_t<Parse&, const Growth&>;
    const Growth growth = built_growth(request);
    if (request.body_work == nullptr || request.body.size() < off_loop_body_bytes) co_return parse(growth);
    std::optional<Result> result;
    co_await request.body_work->off_loop([&] { result.emplace(parse(growth)); });
    co_return std::move(*result);
}

}  // namespace net::server
