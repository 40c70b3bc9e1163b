#pragma once
// A bounded wait for something to empty: the server's open connections, a
// session's running requests; and such a wait cut short.

#include <chrono>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/async_queue.hpp"
#include "net/interrupt.hpp"

namespace net {

/// Waits until `emptied` signals, for at most `limit` (max() waits for
/// good): true when it did, or when `is_empty()` finds the signal given just
/// as the timer won. A later signal stays in the queue for the next wait.
template <class IsEmpty>
boost::asio::awaitable<bool> empties_within(AsyncQueue<bool>& emptied, std::chrono::milliseconds limit,
                                            IsEmpty is_empty) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    timer.expires_at(limit == std::chrono::milliseconds::max() ? std::chrono::steady_clock::time_point::max()
                                                                : std::chrono::steady_clock::now() + limit);
    const auto first = co_await (emptied.pop() || timer.async_wait(boost::asio::use_awaitable));
    co_return first.index() == 0 || is_empty();
}

/// The same, and past the limit `force` ends what is left and the wait goes
/// on for the signal.
template <class Force, class IsEmpty>
boost::asio::awaitable<void> drain_within(AsyncQueue<bool>& emptied, std::chrono::milliseconds limit, Force force,
                                          IsEmpty is_empty) {
    // Named: g++ 12 mishandles a temporary argument of a co_await.
    auto waiting = empties_within(emptied, limit, std::move(is_empty));
    const bool in_time = co_await std::move(waiting);
    if (in_time) co_return;
    force();
    co_await emptied.pop();
}

/// Runs `drain(limit)` unless `interrupt` completes first (the next shutdown
/// signal, say). Then `cut_short()` ends at once the work being waited for,
/// and `drain(limit)` waits again, now for that work to go: what ends a
/// drain early still ends in order, so that nothing is left running behind
/// it. False when the drain was cut short.
template <class Drain, class CutShort>
boost::asio::awaitable<bool> drain_unless_interrupted(Drain drain, std::chrono::milliseconds limit,
                                                      boost::asio::awaitable<void> interrupt, CutShort cut_short) {
    auto bounded = drain(limit);  // named: g++ 12 mishandles a temporary argument of a co_await
    if (co_await unless_interrupted(std::move(bounded), std::move(interrupt))) co_return true;
    cut_short();
    co_await drain(limit);
    co_return false;
}

}  // namespace net
