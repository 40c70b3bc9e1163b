#pragma once
// Tests of where work runs: a pool's jobs counted as they end, and a pool
// held full, every thread busy with a job that waits to be let go and every
// seat of its queue taken by a job behind them, each taken by the time the
// constructor returns, so that a test sees what the code does when the pool
// has no room.
//
//   support::HeldPool held(state->pools.hashing, 1, 1);
//   ... a sign-in is refused 503 ...
//   held.release();
//   EXPECT_EQ(support::jobs_run_at_least(pool, 3), 3u);

#include "net/work_pool.hpp"

#include <cstddef>
#include <memory>

namespace support {

/// The jobs `pool` has run, once it has run `count` or has had ten seconds
/// to: for jobs that end after the answer that started them.
std::size_t jobs_run_at_least(const net::WorkPool& pool, std::size_t count);

class HeldPool {
public:
    /// `threads` and `seats` are the pool's own: its threads and the jobs
    /// that may wait for them.
    HeldPool(const net::WorkPool& pool, unsigned threads, std::size_t seats);
    /// Lets the jobs go, if not yet.
    ~HeldPool();
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

    /// Lets every job run and end, and waits until they have.
    void release();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace support
