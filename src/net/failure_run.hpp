#pragma once
// A run of failures of one kind, so that a run is logged once when it
// starts and not at every failure: a failure that ends the quiet starts a
// run, the next success ends it. Safe to share between threads.
//
//   if (out_of_descriptors.starts()) log::warn(target, "out of file descriptors");
//   ...
//   out_of_descriptors.ended();

#include <atomic>

namespace net {

class FailureRun {
public:
    /// Notes a failure: true when it starts a run.
    bool starts() { return !in_run_.exchange(true, std::memory_order_relaxed); }
    /// Notes a success: the run, if any, is over.
    void ended() { in_run_.store(false, std::memory_order_relaxed); }

private:
    std::atomic<bool> in_run_{false};
};

}  // namespace net
