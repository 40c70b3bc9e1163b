#pragma once
// Threads that serve no connection, one pool for each kind of work, so that
// no kind waits behind another: blocking work (the store's SQLite, files),
// password hashing (Argon2), and large messages (parsing request bodies
// from 64 KiB, reading their values into records, freeing them). A pool is
// a shared handle: copies run on the same threads, and a job never holds
// the last copy of its own pool. The runtime makes the process's pools
// (Runtime::pools()), and the service hands them on, once, to the server,
// the MCP transport and the front.
//
//   auto hash = co_await pools.hashing.run([&] { return password::hash_password(text); });
//   pools.messages.post([value = std::move(value)]() mutable { Raw().swap(value); });

#include "base/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace net {

/// What WorkPool::run throws, at once, when as many jobs as the pool's bound
/// wait for a thread already.
class PoolFull : public base::Error {
public:
    using base::Error::Error;
};

/// What WorkPool::run throws, at once, when as many jobs of the same owner
/// as one owner's share of the pool's queue wait already.
class PoolShareFull : public PoolFull {
public:
    using PoolFull::PoolFull;
};

class WorkPool {
public:
    struct Options {
        /// Named in log lines.
        const char* name = "work";
        unsigned threads = 1;
        /// Jobs that may wait for a free thread at once; 0: no bound.
        std::size_t max_waiting = 0;
        /// Jobs of one owner that may wait at once; 0: no bound of its own.
        std::size_t max_waiting_per_owner = 0;
    };

    /// No pool: run() and post() do the job at once, where they are called.
    WorkPool() = default;
    /// A pool whose threads start with its first job, or at start().
    explicit WorkPool(Options options);

    explicit operator bool() const { return state_ != nullptr; }

    /// Runs `job` on the pool, inside the log span current where it is
    /// awaited, and resumes the awaiting coroutine on its own executor with
    /// the job's value or exception. The job is charged to `owner` (the
    /// jobs given none share one): waiting jobs are taken by owner in turn,
    /// one of each owner with any waiting, oldest first, so that an owner's
    /// next job waits behind at most one of each other owner's, however
    /// many those queue. Throws PoolShareFull instead when `owner` has its share
    /// waiting, and PoolFull when the pool's bound of waiting jobs is reached.
    template <class Job>
    boost::asio::awaitable<std::invoke_result_t<Job&>> run(Job job, std::string owner = {}) const {
        using R = std::invoke_result_t<Job&>;
        if constexpr (std::is_void_v<R>) {
            co_await run_job(std::move(job), std::move(owner));
        } else {
            std::optional<R> result;
            co_await run_job([&result, &job] { result.emplace(job()); }, std::move(owner));
            co_return std::move(*result);
        }
    }

    /// Runs `job` on the pool without waiting for it, past any bound: for
    /// work no one awaits, such as freeing memory. What it throws is logged.
    void post(std::move_only_function<void()> job) const;

    /// Jobs the pool has run to their end, for tests of where work ran:
    /// what those jobs wrote is seen by whoever reads the count.
    std::size_t jobs_run() const;

    /// Starts the threads now rather than with the first job: a service
    /// does as it starts, so that they are made, with their heap caches
    /// (sys::heap::use_thread_cache), before its load can take the memory
    /// they need. Throws when not even one thread can be made; fewer than
    /// asked are logged.
    void start() const;

    /// Ends the threads once their jobs are done; jobs still queued are
    /// dropped. Called by the runtime as it stops, before the I/O contexts
    /// their jobs resume go away.
    void stop() const;

private:
    struct State;
    boost::asio::awaitable<void> run_job(std::move_only_function<void()> job, std::string owner) const;

    std::shared_ptr<State> state_;
};

/// The process's pools, each for one kind of work.
struct Pools {
    /// Work that waits rather than computes: the store's SQLite, files.
    WorkPool blocking;
    /// Password hashing: each job keeps a core and 19 MiB busy for a while,
    /// so its queue is bounded and a flood of sign-ins is refused (PoolFull),
    /// and one client's flood past its share (PoolShareFull).
    WorkPool hashing;
    /// Large messages: parsing bodies from 64 KiB, reading their values into
    /// records, freeing what they were parsed into.
    WorkPool messages;

    /// Starts the threads of each (WorkPool::start).
    void start() const {
        blocking.start();
        hashing.start();
        messages.start();
    }
};

}  // namespace net
