#include "net/work_pool.hpp"

#include "base/log.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <mutex>

namespace asio = boost::asio;

namespace net {

struct WorkPool::State {
    explicit State(const Options& options) : options(options) {}

    // The threads, started with the first job; none once stopped.
    asio::thread_pool* started() {
        std::call_once(start, [this] {
            if (!stopped) threads.emplace(options.threads);
        });
        return threads ? &*threads : nullptr;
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
    std::once_flag start;
    std::atomic<bool> stopped = false;
    /// Jobs given to run() that no thread has taken yet.
    std::atomic<std::size_t> waiting = 0;
    std::atomic<std::size_t> done = 0;
    // Last, so that it goes first: its threads are joined, and its jobs
    // dropped, while what they use is still here. So a job holds the state
    // by a plain pointer, and its last holder is never one of its threads.
    std::optional<asio::thread_pool> threads;
};

WorkPool::WorkPool(Options options) : state_(std::make_shared<State>(options)) {}

void WorkPool::post(std::move_only_function<void()> job) const {
    if (!state_) {
        job();
        return;
    }
    auto* threads = state_->started();
    if (threads == nullptr) return;  // stopping: nothing runs any more
    asio::post(*threads, [state = state_.get(), job = std::move(job)]() mutable {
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

void WorkPool::stop() const {
    if (!state_) return;
    state_->stopped = true;
    if (auto* threads = state_->started()) {
        threads->stop();
        threads->join();
    }
}

asio::awaitable<void> WorkPool::run_job(std::move_only_function<void()> job) const {
    if (!state_) {
        job();
        co_return;
    }
    auto* threads = state_->started();
    if (threads == nullptr) throw base::Error(fmt::format("the {} pool has stopped", state_->options.name));
    state_->take_seat();
    std::exception_ptr failure;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [threads, state = state_.get(), &job, &failure](auto handler) {
            // Keeps the awaiting coroutine's context alive while the job runs.
            auto work = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
            // The job runs inside the awaiting coroutine's span.
            asio::post(*threads, [state, job = std::move(job), &failure, handler = std::move(handler),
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
