#include "net/runtime.hpp"

#include "base/error.hpp"
#include "base/log.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace asio = boost::asio;

namespace net {
namespace {

unsigned hardware_threads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// An io_context whose pending handlers can be destroyed before the object
// itself, so that the contexts can be torn down in a safe order.
class Context : public asio::io_context {
public:
    using asio::io_context::io_context;
    using asio::execution_context::shutdown;
};

}  // namespace

// The threads start when first needed: a run that never leaves the main
// loop (`--version`, a command whose engine runs there) starts none.
struct Runtime::State {
    explicit State(const Options& options)
        : main(1),
          guard(io.get_executor()),
          io_count(options.io_threads != 0 ? options.io_threads : hardware_threads()),
          pool_count(options.blocking_threads != 0 ? options.blocking_threads : std::max(2u, hardware_threads())) {}

    ~State() {
        guard.reset();
        io.stop();
        for (auto& thread : threads) {
            thread.join();
        }
        if (pool) {
            pool->stop();
            pool->join();
        }
        // Pending handlers of either context may hold objects or work bound
        // to the other; drop them all before any context goes away.
        main.shutdown();
        io.shutdown();
    }

    asio::io_context& started_io() {
        std::call_once(io_started, [this] {
            threads.reserve(io_count);
            for (unsigned i = 0; i < io_count; ++i) {
                threads.emplace_back([this] { io.run(); });
            }
        });
        return io;
    }

    asio::thread_pool& started_pool() {
        std::call_once(pool_started, [this] { pool.emplace(pool_count); });
        return *pool;
    }

    Context io;
    Context main;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    unsigned io_count;
    unsigned pool_count;
    std::once_flag io_started;
    std::vector<std::thread> threads;
    std::once_flag pool_started;
    std::optional<asio::thread_pool> pool;
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : state_(std::make_unique<State>(options)) {}

Runtime::~Runtime() = default;

asio::io_context& Runtime::io_context() {
    return state_->started_io();
}

asio::any_io_executor Runtime::executor() {
    return state_->started_io().get_executor();
}

asio::any_io_executor Runtime::main_executor() {
    return state_->main.get_executor();
}

void Runtime::run_main(asio::awaitable<void> main) {
    auto& loop = state_->main;
    std::exception_ptr failure;
    bool finished = false;
    asio::co_spawn(loop, std::move(main), [&](std::exception_ptr error) {
        failure = error;
        finished = true;
        // Tasks the main task left behind on this loop do not keep it going.
        loop.stop();
    });
    // Restart only once the new task counts as work: the last work of an
    // earlier run, released late by an I/O thread, stops the loop when the
    // count falls to zero, and that stop must not outlive this restart.
    loop.restart();
    loop.run();
    if (!finished) {
        throw base::Error("the main loop stopped before the main task finished");
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

asio::awaitable<void> Runtime::run_blocking(std::move_only_function<void()> job) {
    std::exception_ptr failure;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, &job, &failure](auto handler) {
            // Keeps the awaiting coroutine's context alive while the job runs.
            auto work = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
            // The job runs inside the awaiting coroutine's span.
            asio::post(state_->started_pool(), [job = std::move(job), &failure, handler = std::move(handler),
                                      work = std::move(work), span = base::log::Span::current()]() mutable {
                try {
                    const auto entered = span.enter();
                    job();
                } catch (...) {
                    failure = std::current_exception();
                }
                asio::post(work, std::move(handler));
            });
        },
        asio::use_awaitable);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace net
