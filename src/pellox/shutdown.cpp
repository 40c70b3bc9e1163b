#include "pellox/shutdown.hpp"

#include <atomic>
#include <csignal>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/log.hpp"
#include "net/async_queue.hpp"

namespace asio = boost::asio;

namespace pellox {

struct ShutdownSignal::State {
    explicit State(const asio::any_io_executor& executor) : signals(executor) {}
    asio::signal_set signals;
    bool listening = false;
    std::atomic<bool> received = false;
    /// One item per signal not yet waited for.
    net::AsyncQueue<int> kept;

    // Always armed, so that each signal is counted as it comes, whoever
    // waits. The handler may run after the owner is gone: it holds the
    // state weakly.
    static void listen(const std::shared_ptr<State>& state) {
        state->signals.async_wait([weak = std::weak_ptr(state)](const boost::system::error_code& failed, int number) {
            const auto alive = weak.lock();
            if (failed || !alive) return;
            alive->received = true;
            alive->kept.push(number);
            listen(alive);
        });
    }
};

ShutdownSignal::ShutdownSignal(const asio::any_io_executor& executor) : state_(std::make_shared<State>(executor)) {
    boost::system::error_code failed;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        if (!failed) state_->signals.add(number, failed);
    }
    if (failed) {
        base::log::warn("pellox", "cannot listen for Ctrl-C; serving until the session ends",
                        {{"error", failed.message()}});
        return;
    }
    state_->listening = true;
    State::listen(state_);
}

ShutdownSignal::~ShutdownSignal() {
    boost::system::error_code ignored;
    state_->signals.cancel(ignored);
}

bool ShutdownSignal::received() const { return state_->received; }

asio::awaitable<void> ShutdownSignal::wait() {
    if (!state_->listening) {
        asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        co_await never.async_wait(asio::use_awaitable);
        co_return;
    }
    // The queue is never closed: nothing comes only when the wait is
    // cancelled. Named: g++ 12 miscompiles a co_await of an optional inside
    // a condition.
    const auto number = co_await state_->kept.pop();
    if (!number) throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace pellox
