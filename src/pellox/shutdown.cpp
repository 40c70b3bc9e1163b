#include "pellox/shutdown.hpp"

#include <csignal>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"

namespace asio = boost::asio;

namespace pellox {

struct ShutdownSignal::State {
    explicit State(const asio::any_io_executor& executor) : signals(executor) {}
    asio::signal_set signals;
    bool listening = false;
};

ShutdownSignal::ShutdownSignal(const asio::any_io_executor& executor) : state_(std::make_unique<State>(executor)) {
    boost::system::error_code failed;
    state_->signals.add(SIGINT, failed);
    if (!failed) state_->signals.add(SIGTERM, failed);
    if (failed) {
        base::log::warn("pellox", "cannot listen for Ctrl-C; serving until the session ends",
                        {{"error", failed.message()}});
        return;
    }
    state_->listening = true;
}

ShutdownSignal::~ShutdownSignal() = default;

asio::awaitable<void> ShutdownSignal::wait() {
    if (!state_->listening) {
        asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        co_await never.async_wait(asio::use_awaitable);
        co_return;
    }
    co_await state_->signals.async_wait(asio::use_awaitable);
}

}  // namespace pellox
