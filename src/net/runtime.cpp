#include "net/runtime.hpp"

#include "base/error.hpp"
#include "net/run_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>

namespace asio = boost::asio;

namespace net {
namespace {

// The cores this process may run on (taskset, cpusets), not all the
// machine has: more busy threads than cores only adds switching.
unsigned hardware_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// An io_context whose pending handlers can be destroyed before the object
// itself, so that the contexts can be torn down in a safe order.
class Context : public asio::io_context {
public:
    // Each loop is run by one thread only.
    Context() : asio::io_context(1) {}
    using asio::execution_context::shutdown;
};

}  // namespace

// One loop per I/O thread: a connection, its tasks and the HTTP transfers
// they start stay on the loop they began on, so handing work from one step
// to the next wakes no other thread. The loops and their threads come when
// first needed: a run that never leaves the main loop (`--version`, a
// command whose engine runs there) makes none.
struct Runtime::State {
    explicit State(const Options& options)
        : io_count(options.io_threads != 0 ? options.io_threads : hardware_threads()),
          pools(make_pools(options)) {}

    ~State() {
        guards.clear();
        for (auto& loop : loops) {
            loop->stop();
        }
        for (auto& thread : threads) {
            thread.join();
        }
        pools.blocking.stop();
        pools.hashing.stop();
        pools.messages.stop();
        // Pending handlers of any context may hold objects or work bound to
        // another; drop them all before any context goes away.
        main.shutdown();
        for (auto& loop : loops) {
            loop->shutdown();
        }
    }

    static Pools make_pools(const Options& options) {
        const auto or_default = [](unsigned set, unsigned fallback) { return set != 0 ? set : fallback; };
        // Hashing and large messages each have half the cores: a burst of
        // either leaves the other half to I/O and the store, and neither
        // waits behind the other.
        const unsigned hashing = or_default(options.hashing_threads, std::max(1u, hardware_threads() / 2));
        const std::size_t hashing_queue = options.hashing_queue != 0 ? options.hashing_queue : 16 * hashing;
        return Pools{
            .blocking = WorkPool({.name = "blocking",
                                  .threads = or_default(options.blocking_threads, std::max(2u, hardware_threads()))}),
            .hashing = WorkPool({.name = "hashing",
                                 .threads = hashing,
                                 .max_waiting = hashing_queue,
                                 // So that one client needs three others to fill the queue.
                                 .max_waiting_per_owner = std::max<std::size_t>(1, hashing_queue / 4)}),
            .messages = WorkPool({.name = "messages",
                                  .threads = or_default(options.message_threads, std::max(1u, hardware_threads() / 2))}),
        };
    }

    void start_io() {
        std::call_once(io_started, [this] {
            for (unsigned i = 0; i < io_count; ++i) {
                loops.push_back(std::make_unique<Context>());
                guards.emplace_back(loops.back()->get_executor());
            }
            threads.reserve(loops.size());
            for (auto& loop : loops) {
                threads.emplace_back(
                    [&loop = *loop] { run_loop(loop, "net::runtime", "an I/O task failed; its loop goes on"); });
            }
        });
    }

    Context main;
    std::vector<std::unique_ptr<Context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::atomic<std::size_t> next_loop{0};
    unsigned io_count;
    std::once_flag io_started;
    std::vector<std::thread> threads;
    Pools pools;
};

Runtime::Runtime() : Runtime(Options{}) {}

// The thread that makes the runtime runs its main loop.
Runtime::Runtime(Options options) : state_(std::make_unique<State>(options)) { prepare_this_thread(); }

Runtime::~Runtime() = default;

asio::any_io_executor Runtime::executor() {
    state_->start_io();
    auto& loops = state_->loops;
    return loops[state_->next_loop.fetch_add(1, std::memory_order_relaxed) % loops.size()]->get_executor();
}

std::vector<asio::any_io_executor> Runtime::io_executors() {
    state_->start_io();
    std::vector<asio::any_io_executor> executors;
    for (auto& loop : state_->loops) {
        executors.push_back(loop->get_executor());
    }
    return executors;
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

const Pools& Runtime::pools() const { return state_->pools; }

}  // namespace net
