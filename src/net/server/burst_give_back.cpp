/*
 * Large exchanges share one pending wait per step: each that ends stamps the time, and arms a
 * timer only where none is pending. A timer that fires before the lull is long enough waits again
 * for the remainder; otherwise it clears the step's flag and hands the job to the background.
 */
#include "net/server/burst_give_back.hpp"

#include "net/server/block_memory.hpp"
#include "sys/heap.hpp"

#include <boost/asio/steady_timer.hpp>

namespace asio = boost::asio;
using boost::system::error_code;

namespace net::server {

std::vector<BurstGiveBack::Step> BurstGiveBack::server_steps() {
    return {{std::chrono::seconds(1), sys::heap::give_back_free_pages},
            {std::chrono::seconds(10), give_back_kept_head_blocks}};
}

std::shared_ptr<BurstGiveBack> BurstGiveBack::make(asio::any_io_executor executor, Background background,
                                                   const std::vector<Step>& steps) {
    return std::shared_ptr<BurstGiveBack>(new BurstGiveBack(std::move(executor), std::move(background), steps));
}

BurstGiveBack::BurstGiveBack(asio::any_io_executor executor, Background background, const std::vector<Step>& steps)
    : executor_(std::move(executor)), background_(std::move(background)) {
    // Built in place, as an atomic member cannot be moved; a deque filled here alone keeps the
    // references that handlers hold valid.
    for (const Step& step : steps) steps_.emplace_back().step = step;
}

void BurstGiveBack::large_exchange_done() noexcept {
    last_large_ = Clock::now().time_since_epoch().count();
    if (!background_) return;
    for (Due& due : steps_) {
        if (due.due.exchange(true)) continue;
        try {
            run_when_quiet(due, due.step.quiet);
        } catch (const std::exception&) {
            due.due = false;  // the next large exchange tries again
        }
    }
}

// `due` is this object's own: the handler uses it only while this lives.
void BurstGiveBack::run_when_quiet(Due& due, Clock::duration wait) {
    auto timer = std::make_shared<asio::steady_timer>(executor_, wait);
    // The handler owns its timer, which would otherwise be destroyed on return and cancel the
    // wait.
    timer->async_wait([timer, weak = weak_from_this(), &due](error_code error) {
        const auto self = weak.lock();
        if (!self || error) return;
        const auto quiet = Clock::now().time_since_epoch() - Clock::duration(self->last_large_.load());
        try {
            // With a quiet of 1 s and the last exchange 0.4 s ago, it waits 0.6 s more.
            if (quiet < due.step.quiet) return self->run_when_quiet(due, due.step.quiet - quiet);
            due.due = false;
            self->background_(due.step.job);
        } catch (const std::exception&) {
            due.due = false;
        }
    });
}

}  // namespace net::server
