#include "support/work_pools.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <latch>

namespace asio = boost::asio;

namespace support {

// The jobs' coroutines run on a context of the test's own, polled here: a
// job has its seat once its coroutine has run up to the hand-over.
struct HeldPool::State {
    explicit State(unsigned threads) : busy(threads) {}
    asio::io_context here{1};
    std::latch busy;
    std::latch let_go{1};
    bool released = false;
};

HeldPool::HeldPool(const net::WorkPool& pool, unsigned threads, std::size_t seats)
    : HeldPool(pool, threads, std::vector<std::string>(seats)) {}

HeldPool::HeldPool(const net::WorkPool& pool, unsigned threads, const std::vector<std::string>& seat_owners)
    : state_(std::make_unique<State>(threads)) {
    State& state = *state_;
    for (unsigned i = 0; i < threads; ++i) {
        asio::co_spawn(state.here, pool.run([&state] {
            state.busy.count_down();
            state.let_go.wait();
        }),
                       asio::detached);
    }
    state.here.poll();
    // Running, so their seats are free again for the jobs behind them.
    state.busy.wait();
    for (const auto& owner : seat_owners) asio::co_spawn(state.here, pool.run([] {}, owner), asio::detached);
    state.here.poll();
}

HeldPool::~HeldPool() { release(); }

void HeldPool::release() {
    if (state_->released) return;
    state_->released = true;
    state_->let_go.count_down();
    state_->here.run();
}

}  // namespace support
