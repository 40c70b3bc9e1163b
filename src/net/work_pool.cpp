#include "net/work_pool.hpp"

#include "base/log.hpp"

#include "net/run_loop.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace asio = boost::asio;

namespace net {

struct WorkPool::State {
    explicit State(const Options& options) : options(options) {}

    ~State() { stop_threads(); }

    // The loop its threads run, started with the first job or by start();
    // none once stopped.
    asio::io_context* started() {
        std::call_once(start_once, [this] {
            if (!stopped) launch();
        });
        return loop ? &*loop : nullptr;
    }

    // As many threads as the system gives, at least one; a job's failure
    // ends none of them.
    void launch() {
        threads.reserve(options.threads);
        auto& context = loop.emplace(options.threads == 1 ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT);
        guard.emplace(context.get_executor());
        try {
            for (unsigned n = 0; n < options.threads; ++n) {
                threads.emplace_back(
                    [this] { run_loop(*loop, "net::work_pool", "a task of a pool failed; its thread goes on"); });
            }
        } catch (const std::system_error& error) {
            if (threads.empty()) {
                guard.reset();
                loop.reset();
                throw;
            }
            base::log::warn("net::work_pool", "a pool runs on fewer threads than asked: no more could be made",
                            {{"pool", options.name}, {"threads", threads.size()}, {"error", error.what()}});
        }
    }

    // Once the jobs being run are done. The jobs still queued, or posted
    // later, are dropped with the loop, which stays until the state goes.
    void stop_threads() {
        stopped = true;
        if (!loop) return;
        loop->stop();
        for (auto& thread : threads) {
            if (thread.joinable()) thread.join();
        }
    }

    // A job's seat in the queue, or PoolFull when the queue is full.
    void take_seat() {
        const std::size_t before = waiting.fetch_add(1, std::memory_order_relaxed);
        if (options.max_waiting != 0 && before >= options.max_waiting) {
            waiting.fetch_sub(1, std::memory_order_relaxed);
            throw PoolFull(fmt::format("{} jobs wait for the {} pool already", options.max_waiting, options.name));
        }
    }

    void log_failure(const char* what) const {
        base::log::error("net::work_pool", "a job no one waits for failed", {{"pool", options.name}, {"error", what}});
    }

    const Options options;
    std::once_flag start_once;
    std::atomic<bool> stopped = false;
    /// Jobs given to run() that no thread has taken yet.
    std::atomic<std::size_t> waiting = 0;
    std::atomic<std::size_t> done = 0;
    // Last, so that they go first: the threads are joined, and the jobs
    // dropped, while what they use is still here. So a job holds the state
    // by a plain pointer, and its last holder is never one of its threads.
    std::optional<asio::io_context> loop;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::vector<std::thread> threads;
};

WorkPool::WorkPool(Options options) : state_(std::make_shared<State>(options)) {}

void WorkPool::post(std::move_only_function<void()> job) const {
    if (!state_) {
        job();
        return;
    }
    auto* loop = state_->started();
    if (loop == nullptr) return;  // stopping: nothing runs any more
    asio::post(*loop, [state = state_.get(), job = std::move(job)]() mutable {
        try {
            job();
        } catch (const std::exception& error) {
            state->log_failure(error.what());
        } catch (...) {
            state->log_failure("unknown error");
        }
        state->done.fetch_add(1, std::memory_order_release);
    });
}

std::size_t WorkPool::jobs_run() const { return state_ ? state_->done.load(std::memory_order_acquire) : 0; }

void WorkPool::start() const {
    if (state_) state_->started();
}

void WorkPool::stop() const {
    if (state_) state_->stop_threads();
}

asio::awaitable<void> WorkPool::run_job(std::move_only_function<void()> job) const {
    if (!state_) {
        job();
        co_return;
    }
    auto* loop = state_->started();
    if (loop == nullptr) throw base::Error(fmt::format("the {} pool has stopped", state_->options.name));
    state_->take_seat();
    std::exception_ptr failure;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [loop, state = state_.get(), &job, &failure](auto handler) {
            // Keeps the awaiting coroutine's context alive while the job runs.
            auto work = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
            // The job runs inside the awaiting coroutine's span.
            asio::post(*loop, [state, job = std::move(job), &failure, handler = std::move(handler),
                                  work = std::move(work), span = base::log::Span::current()]() mutable {
                state->waiting.fetch_sub(1, std::memory_order_relaxed);
                try {
                    const auto entered = span.enter();
                    job();
                } catch (...) {
                    failure = std::current_exception();
                }
                state->done.fetch_add(1, std::memory_order_release);
                asio::post(work, std::move(handler));
            });
        },
        asio::use_awaitable);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace net
