#pragma once
// Tests of a pool with no room: a pool held full, every thread busy with a
// job that waits to be let go and every seat of its queue taken by a job
// behind them, each taken by the time the constructor returns, so that a
// test sees what the code does when the pool has no room.
//
//   support::HeldPool held(state->pools.hashing, 1, 1);
//   ... a sign-in is refused 503 ...
//   held.release();

#include "net/work_pool.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace support {

class HeldPool {
public:
    /// `threads` and `seats` are the pool's own: its threads and the jobs
    /// that may wait for them.
    HeldPool(const net::WorkPool& pool, unsigned threads, std::size_t seats);
    /// The same with a seat for each of `seat_owners`, each job charged to
    /// its owner.
    HeldPool(const net::WorkPool& pool, unsigned threads, const std::vector<std::string>& seat_owners);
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
