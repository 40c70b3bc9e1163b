#pragma once
// The process's asynchronous runtime: I/O loops, one per worker thread, a
// main loop that runs the command's own coroutine on the calling thread, and
// the pools of threads that serve no connection, one for each kind of work
// (work_pool.hpp), so that no blocking call ever holds an I/O thread and no
// kind of work queues behind another. Each set of threads starts when it is
// first asked for (executor(), io_executors(), a pool's first job).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/work_pool.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace net {

class Runtime {
public:
    /// Descriptors each loop holds once it waits on anything, the main loop's
    /// too: its epoll set, its wake-up eventfd and its timerfd.
    static constexpr std::size_t descriptors_per_loop = 3;

    struct Options {
        /// I/O loops, one thread each; 0 means one per core this process may use.
        unsigned io_threads = 0;
        /// Threads of the blocking pool (the store, files); 0 means one per
        /// usable core, at least two.
        unsigned blocking_threads = 0;
        /// Threads of the hashing pool; 0 means half the usable cores, at least one.
        unsigned hashing_threads = 0;
        /// Hashing jobs that may wait for a thread at once; 0 means 16 for
        /// each hashing thread (about a second of Argon2 work). A quarter of
        /// it (at least one) may be one owner's (a client address).
        std::size_t hashing_queue = 0;
        /// Threads of the messages pool; 0 means half the usable cores, at least one.
        unsigned message_threads = 0;
    };

    Runtime();
    explicit Runtime(Options options);
    /// Stops the I/O context and joins every thread; operations still
    /// pending are abandoned. Objects bound to executor() must be gone first.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    /// An I/O loop's executor: sockets, timers and the HTTP client live
    /// there. Successive calls hand out the loops in turn, so that what is
    /// bound to each (a connection, say) spreads over the threads.
    boost::asio::any_io_executor executor();
    /// Every I/O loop's executor, for what keeps a part on each loop.
    std::vector<boost::asio::any_io_executor> io_executors();
    /// The main loop's executor: work bound to it runs on the thread inside
    /// run(), and only while run() is running.
    boost::asio::any_io_executor main_executor();

    /// Runs `main` on the calling thread until it finishes, and returns its
    /// value or rethrows its exception. Its continuations after every
    /// co_await run on this thread too, while I/O proceeds on the workers.
    template <class T>
    T run(boost::asio::awaitable<T> main) {
        if constexpr (std::is_void_v<T>) {
            run_main(std::move(main));
        } else {
            std::optional<T> result;
            run_main(store_result(std::move(main), result));
            return std::move(*result);
        }
    }

    /// The pools of threads that serve no connection. They stop with the
    /// runtime, after the I/O loops.
    const Pools& pools() const;

private:
    struct State;

    template <class T>
    static boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> main, std::optional<T>& out) {
        out.emplace(co_await std::move(main));
    }

    void run_main(boost::asio::awaitable<void> main);

    std::unique_ptr<State> state_;
};

}  // namespace net
