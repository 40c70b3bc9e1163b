#include "pellox/shutdown.hpp"

#include <csignal>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"

namespace asio = boost::asio;

namespace pellox {

asio::awaitable<void> shutdown_signal() {
    auto executor = co_await asio::this_coro::executor;
    asio::signal_set signals(executor);
    boost::system::error_code failed;
    signals.add(SIGINT, failed);
    if (!failed) signals.add(SIGTERM, failed);
    if (failed) {
        base::log::warn("pellox", "cannot listen for Ctrl-C; serving until the session ends",
                        {{"error", failed.message()}});
        asio::steady_timer never(executor, asio::steady_timer::time_point::max());
        co_await never.async_wait(asio::use_awaitable);
        co_return;
    }
    co_await signals.async_wait(asio::use_awaitable);
}

}  // namespace pellox
