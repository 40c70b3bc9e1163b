/*
 * Lets writers through one at a time by numbered tickets: `serving_` is the ticket whose holder
 * may write, `next_ticket_` the next to hand out, both guarded by one mutex. Threads wait in take
 * on a condition variable and coroutines in take_async on a channel, yet both draw from the same
 * numbers and so form one queue. Each turn obtained must be given back once, by give_back after
 * take or by the WriteTurn destructor after take_async, or the queue stops.
 */
#include "dorvane/db/write_turns.hpp"

#include "dorvane/db/sqlite.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sqlite3.h>

#include <fmt/format.h>

namespace asio = boost::asio;

namespace dorvane::db {

// A channel of one message wakes the coroutine from any thread: its turn,
// or its time ran out.
struct WriteTurns::Waiter {
    explicit Waiter(const asio::any_io_executor& executor) : woken(executor, 1) {}
    asio::experimental::concurrent_channel<void(boost::system::error_code)> woken;
};

WriteTurn::~WriteTurn() {
    if (turns_) turns_->give_back();
}

bool WriteTurns::take(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (changed_.wait_until(lock, deadline, [&] { return serving_ == ticket; })) return true;
    abandoned_.insert(ticket);
    return false;
}

asio::awaitable<std::optional<WriteTurn>> WriteTurns::take_async(std::shared_ptr<WriteTurns> turns,
                                                                  std::chrono::milliseconds limit) {
    const auto executor = co_await asio::this_coro::executor;
    auto waiter = std::make_shared<Waiter>(executor);
    std::uint64_t ticket = 0;
    bool queued = false;
    {
        std::lock_guard lock(turns->mutex_);
        ticket = turns->next_ticket_++;
        queued = turns->serving_ != ticket;
        // Registered under the same lock that drew the ticket, so give_back cannot reach this
        // ticket before its waiter can be found.
        if (queued) turns->waiters_.emplace(ticket, waiter);
    }
    if (queued) {
        asio::steady_timer timer(executor, limit);
        timer.async_wait([waiter](boost::system::error_code error) {
            if (!error) waiter->woken.try_send(asio::error::timed_out);
        });
        (void)co_await waiter->woken.async_receive(asio::as_tuple(asio::use_awaitable));
        timer.cancel();
        std::lock_guard lock(turns->mutex_);
        turns->waiters_.erase(ticket);
        // `serving_` decides, not the message received: if the turn came just as the timer fired,
        // it is kept. Marking it abandoned then would stall the queue, as advance has already
        // passed that check.
        if (turns->serving_ != ticket) {
            turns->abandoned_.insert(ticket);
            co_return std::nullopt;
        }
    }
    co_return WriteTurn(std::move(turns));
}

void WriteTurns::give_back() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(mutex_);
        next = advance();
    }
    changed_.notify_all();
    wake(next);
}

std::size_t WriteTurns::waiting() const {
    std::lock_guard lock(mutex_);
    // The ticket being served is held, not waited for.
    const std::uint64_t holding = next_ticket_ > serving_ ? 1 : 0;
    return static_cast<std::size_t>(next_ticket_ - serving_ - holding) - abandoned_.size();
}

std::shared_ptr<WriteTurns::Waiter> WriteTurns::advance() {
    ++serving_;
    while (abandoned_.erase(serving_) > 0) ++serving_;
    const auto found = waiters_.find(serving_);
    return found != waiters_.end() ? found->second : nullptr;
}

void WriteTurns::wake(const std::shared_ptr<Waiter>& waiter) {
    if (waiter) waiter->woken.try_send(boost::system::error_code{});
}

void throw_no_turn(std::chrono::milliseconds limit) {
    throw StoreBusy(fmt::format("error returned from database: (code: {}) database is locked: the other writes "
                                "of this process took longer than {} ms",
                                SQLITE_BUSY, limit.count()),
                    SQLITE_BUSY);
}

}  // namespace dorvane::db
