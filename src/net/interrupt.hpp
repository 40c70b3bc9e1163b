#pragma once
// Work that gives way to an interruption, such as a start-up, a handshake
// or a drain raced against the next shutdown signal.

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

namespace net {

/// Runs `work` beside `interrupt` until one of them ends. When `interrupt`
/// completes, `work` is cancelled and waited for, and the result is none:
/// its value or failure is dropped. An interrupt that completes as `work`
/// ends counts too, so that a signal is never lost to a race. Otherwise
/// `interrupt` is cancelled (a cancelled interrupt must throw, as Asio's
/// waits do) and the result is the value of `work`, or its failure rethrown.
/// `T` must be default-constructible and movable.
template <class T>
boost::asio::awaitable<std::optional<T>> unless_interrupted(boost::asio::awaitable<T> work,
                                                            boost::asio::awaitable<void> interrupt) {
    namespace asio = boost::asio;
    const auto io = co_await asio::this_coro::executor;
    auto [order, failure, value, interrupt_failure] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(io, std::move(work), asio::deferred),
                                                         asio::co_spawn(io, std::move(interrupt), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::deferred);
    if (!interrupt_failure) co_return std::nullopt;
    if (order[0] == 1) std::rethrow_exception(interrupt_failure);
    if (failure) std::rethrow_exception(failure);
    co_return std::optional<T>(std::move(value));
}

namespace detail {
inline boost::asio::awaitable<bool> ended(boost::asio::awaitable<void> work) {
    co_await std::move(work);
    co_return true;
}
}  // namespace detail

/// The same for work without a value: true when it ended first.
inline boost::asio::awaitable<bool> unless_interrupted(boost::asio::awaitable<void> work,
                                                       boost::asio::awaitable<void> interrupt) {
    auto ended = detail::ended(std::move(work));  // named: g++ 12 mishandles a temporary argument of a co_await
    co_return (co_await unless_interrupted(std::move(ended), std::move(interrupt))).has_value();
}

}  // namespace net
