#include "pellox/shutdown.hpp"

#include <array>
#include <atomic>
#include <csignal>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/log.hpp"
#include "net/async_queue.hpp"

namespace asio = boost::asio;

namespace pellox {

namespace {

constexpr std::array<int, 3> stop_signals = {SIGINT, SIGTERM, SIGHUP};

// Asio puts the default action of a signal back when the last set that
// listens for it goes, and the default action of each of these ends the
// process there and then. A process told to stop is ending by its own
// drain; a signal that comes after its listener has gone, as it winds
// down, must not end it first. So a set that never goes, on a context that
// never runs, keeps them caught for the rest of the process, and drops
// them. Taken while the listener still listens, so that at no moment are
// they left to their default action.
void keep_caught_until_exit() {
    static asio::signal_set* const kept = [] {
        auto* never_run = new asio::io_context(1);
        auto* set = new asio::signal_set(*never_run);
        for (const int number : stop_signals) {
            boost::system::error_code failed;
            set->add(number, failed);
        }
        return set;
    }();
    (void)kept;
}

}  // namespace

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
    for (const int number : stop_signals) {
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
    if (state_->received) keep_caught_until_exit();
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
