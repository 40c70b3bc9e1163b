/*
 * Deletes dead codes, tokens and unclaimed clients in a background loop until its handle is
 * aborted or destroyed. A stop reaches the loop in two ways: the stop token ends a sweep in
 * progress, and the cancellation signal wakes the timer wait between sweeps. The loop and the
 * signal share one strand, because a cancellation signal must not be used from two threads at
 * once. A failed sweep is logged and the loop carries on.
 */
#include "dorvane/web/sweep.hpp"

#include "base/error.hpp"
#include "base/log.hpp"
#include "dorvane/db/store.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace dorvane::web::sweep {

struct SweepHandle::State {
    explicit State(asio::any_io_executor ex) : strand(asio::make_strand(ex)) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;
    /// Ends a sweep between two of its steps.
    std::stop_source stop;
};

namespace {

asio::awaitable<void> sweep_unclaimed(const db::Pool& pool, const std::stop_token& stop) {
    try {
        // With now at 1000000, the cutoff is 1000000 - 86400 = 913600.
        const std::int64_t removed =
            co_await db::sweep_unclaimed_clients(pool, db::now_unix() - unclaimed_client_lifetime.count(), stop);
        if (removed > 0) {
            base::log::info("dorvane::db", "db: swept oauth clients that no account took into use", {{"removed", removed}});
        }
    } catch (const std::exception& error) {
        if (stop.stop_requested()) co_return;
        base::log::warn("dorvane::web::sweep", "db: sweep of unclaimed oauth clients failed; retrying on the next tick",
                        {{"error", base::error_line(error)}});
    }
}

// Takes its arguments by value: the coroutine outlives the call that spawned it, and references
// could dangle.
asio::awaitable<void> run(db::Pool pool, std::chrono::seconds period, std::stop_token stop) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        timer.expires_at(next);
        // Cancelling this wait throws outside the try block, which ends the loop.
        co_await timer.async_wait(asio::use_awaitable);
        // Counted from the schedule, not from the present. With a period of 3600, a first sweep
        // lasting 8000 seconds is followed at once by the ticks for 3600 and 7200, then by a wait
        // until 10800.
        next += period;
        try {
            const std::int64_t removed = co_await db::sweep_expired(pool, db::now_unix(), stop);
            if (removed > 0) {
                base::log::info("dorvane::db", "db: swept expired codes and tokens", {{"removed", removed}});
            } else {
                base::log::debug("dorvane::db", "db: sweep found nothing to remove");
            }
        } catch (const std::exception& error) {
            // Cut short by the stop: nothing failed.
            if (stop.stop_requested()) co_return;
            base::log::warn("dorvane::web::sweep", "db: sweep of expired codes and tokens failed; retrying on the next tick",
                            {{"error", base::error_line(error)}});
        }
        co_await sweep_unclaimed(pool, stop);
    }
}

}  // namespace

SweepHandle::~SweepHandle() {
    abort();
}

void SweepHandle::abort() {
    if (state_) {
        // Requested before the signal, so that an error caused by the stop is recognised as such
        // and not logged.
        state_->stop.request_stop();
        // The captured copy keeps the state alive after the reset below, which makes a second
        // abort do nothing.
        asio::post(state_->strand, [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
        state_.reset();
    }
}

SweepHandle spawn_sweep_task(const db::Pool& pool, std::chrono::seconds period) {
    auto state = std::make_shared<SweepHandle::State>(pool.runtime().executor());
    // The completion handler holds the state so that the signal outlives the loop even when the
    // handle is gone. It drops the exception, as a cancelled wait ends in one.
    asio::co_spawn(state->strand, run(pool, period, state->stop.get_token()),
                   asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {}));
    return SweepHandle(state);
}

}  // namespace dorvane::web::sweep
