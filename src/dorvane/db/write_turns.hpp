#pragma once
// One writer at a time among a pool's connections, in the order they came.
// SQLite lets one connection write at a time, and a connection that meets
// another's lock polls for it on a schedule of its own (1 ms, then longer,
// up to 100 ms): under many writes a writer could lose the race again and
// again until its busy timeout ran out. Writers of this process take turns
// here instead, so SQLite's lock is only ever waited for when another
// process (a backup) holds it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <stop_token>

namespace dorvane::db {

class WriteTurns {
public:
    /// Waits for the caller's turn: true once it has it, false when `limit`
    /// ran out or `give_up` was stopped first (then it has none).
    bool take(std::chrono::milliseconds limit, const std::stop_token& give_up);
    /// Ends the turn taken; the next in line has its own.
    void give_back();
    /// Those waiting for a turn now.
    std::size_t waiting() const;

private:
    // The next ticket to serve, skipping those given up.
    void advance();

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
    /// Tickets whose waiter gave up before its turn.
    std::set<std::uint64_t> abandoned_;
};

}  // namespace dorvane::db
