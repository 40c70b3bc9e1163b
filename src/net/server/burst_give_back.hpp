#pragma once
// What a burst of large requests leaves behind goes back once the burst is
// over, on a thread that serves no connection, once for the burst: free
// pages between the heap's blocks still in use, which the allocator keeps
// (the give-back walks every arena), and later, in a longer lull, the head
// blocks kept for the next large heads (unmapping makes every core flush
// its TLB). Each step waits until no large exchange has ended for its quiet
// time.
//
//   auto give_back = BurstGiveBack::make(executor, options.background, BurstGiveBack::server_steps());
//   ... an exchange that held a large head ends: give_back->large_exchange_done();

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace net::server {

class BurstGiveBack : public std::enable_shared_from_this<BurstGiveBack> {
public:
    using Clock = std::chrono::steady_clock;
    /// Runs a job on a thread that serves no connection.
    using Background = std::function<void(std::move_only_function<void()>)>;

    /// A job and the lull it waits for.
    struct Step {
        Clock::duration quiet;
        void (*job)() noexcept;
    };
    /// The server's: the heap's free pages after a second, the head blocks
    /// kept past a burst after ten.
    static std::vector<Step> server_steps();

    /// The steps' timers run on `executor`, their jobs through `background`;
    /// without one nothing is given back.
    static std::shared_ptr<BurstGiveBack> make(boost::asio::any_io_executor executor, Background background,
                                               const std::vector<Step>& steps);

    /// An exchange that held a large head, or built a large request, ended.
    void large_exchange_done() noexcept;

private:
    struct Due {
        Step step;
        std::atomic<bool> due{false};
    };

    BurstGiveBack(boost::asio::any_io_executor executor, Background background, const std::vector<Step>& steps);
    void run_when_quiet(Due& due, Clock::duration wait);

    boost::asio::any_io_executor executor_;
    Background background_;
    std::deque<Due> steps_;
    /// When the last large exchange ended, as a steady clock count.
    std::atomic<Clock::rep> last_large_{0};
};

}  // namespace net::server
