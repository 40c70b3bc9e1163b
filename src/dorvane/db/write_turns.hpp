#pragma once
// One writer at a time among a pool's connections, in the order they came.
// SQLite lets one connection write at a time, and a connection that meets
// another's lock polls for it on a schedule of its own (1 ms, then longer,
// up to 100 ms): under many writes a writer could lose the race again and
// again until its busy timeout ran out. Writers of this process take turns
// here instead, so SQLite's lock is only ever waited for when another
// process (a backup) holds it. A turn is waited for on a thread, or, by a
// coroutine, on none: then the writer holds no store thread and no
// connection until its turn comes, and reads go on past the queue.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace dorvane::db {

class WriteTurns;

/// A turn held: given back when dropped.
class WriteTurn {
public:
    explicit WriteTurn(std::shared_ptr<WriteTurns> turns) : turns_(std::move(turns)) {}
    WriteTurn(WriteTurn&& other) noexcept = default;
    WriteTurn& operator=(WriteTurn&&) = delete;
    ~WriteTurn();

private:
    std::shared_ptr<WriteTurns> turns_;
};

class WriteTurns {
public:
    /// Waits on this thread for the caller's turn: true once it has it,
    /// false when `limit` ran out first (then it has none).
    bool take(std::chrono::milliseconds limit);
    /// Waits for a turn holding no thread, up to `limit`; none when it ran
    /// out first, or when the waiting coroutine was cancelled.
    static boost::asio::awaitable<std::optional<WriteTurn>> take_async(std::shared_ptr<WriteTurns> turns,
                                                                        std::chrono::milliseconds limit);
    /// Ends the turn taken; the next in line has its own.
    void give_back();
    /// Those waiting for a turn now.
    std::size_t waiting() const;

private:
    struct Waiter;
    // The next ticket to serve, skipping those given up; the coroutine
    // waiting for it, if one does, to be woken once the lock is let go.
    std::shared_ptr<Waiter> advance();
    static void wake(const std::shared_ptr<Waiter>& waiter);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
    /// Tickets whose waiter gave up before its turn.
    std::set<std::uint64_t> abandoned_;
    /// The coroutines waiting, by ticket.
    std::map<std::uint64_t, std::shared_ptr<Waiter>> waiters_;
};

/// The failure of a write that waited `limit` for its turn in vain: a
/// StoreBusy, as the writes ahead held the store as long as a lock held
/// elsewhere would have.
[[noreturn]] void throw_no_turn(std::chrono::milliseconds limit);

}  // namespace dorvane::db
