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
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace asio = boost::asio;

namespace net {

struct WorkPool::State {
    using Job = std::move_only_function<void()>;
    struct Owner {
        /// Seats taken: its jobs queued, and those about to be.
        std::size_t seats = 0;
        /// Oldest first.
        std::deque<Job> jobs;
    };
    using Owners = std::map<std::string, Owner, std::less<>>;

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

    // A seat in the queue for a job of `owner`, or PoolShareFull or
    // PoolFull when there is none. The seat is the job's until a thread
    // takes it (run_next), or until it is given back.
    void take_seat(std::string_view owner) {
        const std::lock_guard lock(mutex);
        auto found = queued.find(owner);
        if (options.max_waiting_per_owner != 0 && found != queued.end() &&
            found->second.seats >= options.max_waiting_per_owner) {
            throw PoolShareFull(fmt::format("{} jobs of one owner wait for the {} pool already",
                                            options.max_waiting_per_owner, options.name));
        }
        if (options.max_waiting != 0 && waiting >= options.max_waiting) {
            throw PoolFull(fmt::format("{} jobs wait for the {} pool already", options.max_waiting, options.name));
        }
        if (found == queued.end()) found = queued.try_emplace(std::string(owner)).first;
        ++found->second.seats;
        ++waiting;
    }

    // The seat of a job that was never queued.
    void give_back_seat(std::string_view owner) {
        const std::lock_guard lock(mutex);
        const auto found = queued.find(owner);
        --waiting;
        if (--found->second.seats == 0) queued.erase(found);
    }

    // Queues the job of a seat `owner` has taken, with a turn on the loop
    // for one job; what it throws leaves the seat taken.
    void queue(std::string_view owner, Job job) {
        const std::lock_guard lock(mutex);
        const auto found = queued.find(owner);
        auto& jobs = found->second.jobs;
        const bool first = jobs.empty();
        jobs.push_back(std::move(job));
        try {
            if (first) turns.push_back(found);
            try {
                // The lock is held, so the turn cannot come before its job.
                asio::post(*loop, [this] { run_next(); });
            } catch (...) {
                if (first) turns.pop_back();
                throw;
            }
        } catch (...) {
            jobs.pop_back();
            throw;
        }
    }

    // One turn on the loop: the oldest job of the owner next in turn, whose
    // turn then passes to the back. Moving a turn allocates nothing.
    void run_next() {
        Job job;
        {
            const std::lock_guard lock(mutex);
            if (turns.empty()) return;
            const auto found = turns.front();
            auto& owner = found->second;
            job = std::move(owner.jobs.front());
            owner.jobs.pop_front();
            --waiting;
            --owner.seats;
            if (!owner.jobs.empty()) {
                turns.splice(turns.end(), turns, turns.begin());
            } else {
                turns.pop_front();
                if (owner.seats == 0) queued.erase(found);
            }
        }
        job();
    }

    void log_failure(const char* what) const {
        base::log::error("net::work_pool", "a job no one waits for failed", {{"pool", options.name}, {"error", what}});
    }

    const Options options;
    std::once_flag start_once;
    std::atomic<bool> stopped = false;
    std::atomic<std::size_t> done = 0;
    std::mutex mutex;
    /// The jobs given to run() that no thread has taken yet, by owner; an
    /// owner is here while it has a seat.
    Owners queued;
    /// Each owner with jobs queued, once, the next to be served first.
    std::list<Owners::iterator> turns;
    /// Seats taken, over all owners.
    std::size_t waiting = 0;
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

asio::awaitable<void> WorkPool::run_job(std::move_only_function<void()> job, std::string owner) const {
    if (!state_) {
        job();
        co_return;
    }
    if (state_->started() == nullptr) throw base::Error(fmt::format("the {} pool has stopped", state_->options.name));
    state_->take_seat(owner);
    bool queued = false;
    std::exception_ptr failure;
    try {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [state = state_.get(), &owner, &job, &queued, &failure](auto handler) {
                // Keeps the awaiting coroutine's context alive while the job runs.
                auto work = asio::prefer(asio::get_associated_executor(handler),
                                         asio::execution::outstanding_work.tracked);
                // The job runs inside the awaiting coroutine's span.
                state->queue(owner, [state, job = std::move(job), &failure, handler = std::move(handler),
                                     work = std::move(work), span = base::log::Span::current()]() mutable {
                    try {
                        const auto entered = span.enter();
                        job();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    state->done.fetch_add(1, std::memory_order_release);
                    asio::post(work, std::move(handler));
                });
                queued = true;
            },
            asio::use_awaitable);
    } catch (...) {
        // Queued, the seat goes with the job as a thread takes it.
        if (!queued) state_->give_back_seat(owner);
        throw;
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace net
