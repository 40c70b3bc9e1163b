#pragma once
// The process's asynchronous runtime: I/O loops, one per worker thread, a
// main loop that runs the command's own coroutine on the calling thread, and
// two bounded worker pools so that no blocking call ever holds an I/O
// thread: one for blocking work (SQLite, files) and one for CPU-heavy work
// (Argon2), where a burst of hashing queues behind itself and not in front
// of the store. Each set of threads starts when it is first asked for
// (executor(), io_executors(), blocking(), compute()).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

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
        /// Threads of the blocking pool; 0 means one per usable core, at least two.
        unsigned blocking_threads = 0;
        /// Threads of the compute pool; 0 means half the usable cores, at least one.
        unsigned compute_threads = 0;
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

    /// Runs `job` on the blocking pool, inside the log span current where it
    /// is awaited, and resumes the awaiting coroutine on its own executor with
    /// the job's value or exception. For work that waits: SQLite, files.
    template <class Job>
    boost::asio::awaitable<std::invoke_result_t<Job&>> blocking(Job job) {
        return offload(Workers::blocking, std::move(job));
    }

    /// Runs `job` on the blocking pool without waiting for it: for work no
    /// one awaits, such as handing memory back. What it throws is logged.
    void post_blocking(std::move_only_function<void()> job);

    /// As blocking(), on the compute pool: for work that keeps a core busy
    /// (password hashing), which must not hold up the blocking pool.
    template <class Job>
    boost::asio::awaitable<std::invoke_result_t<Job&>> compute(Job job) {
        return offload(Workers::compute, std::move(job));
    }

private:
    struct State;
    enum class Workers { blocking, compute };

    template <class Job>
    boost::asio::awaitable<std::invoke_result_t<Job&>> offload(Workers workers, Job job) {
        using R = std::invoke_result_t<Job&>;
        if constexpr (std::is_void_v<R>) {
            co_await run_on(workers, std::move(job));
        } else {
            std::optional<R> result;
            co_await run_on(workers, [&result, &job] { result.emplace(job()); });
            co_return std::move(*result);
        }
    }

    template <class T>
    static boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> main, std::optional<T>& out) {
        out.emplace(co_await std::move(main));
    }

    void run_main(boost::asio::awaitable<void> main);
    boost::asio::awaitable<void> run_on(Workers workers, std::move_only_function<void()> job);

    std::unique_ptr<State> state_;
};

}  // namespace net
