#pragma once
// How the servers learn that they should stop, and how long they may take
// to finish what they are doing.

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace pellox {

/// How long the answers in progress may take once the service is told to
/// stop, or once standard input ends.
inline constexpr std::chrono::seconds drain_limit{10};

/// Ctrl-C (SIGINT) or SIGTERM, what a service manager sends, listened for
/// from construction on: a signal that comes while no one waits is kept for
/// the next wait instead of ending the process. When the signals cannot be
/// listened for it logs a warning and its waits never complete.
class ShutdownSignal {
public:
    explicit ShutdownSignal(const boost::asio::any_io_executor& executor);
    ~ShutdownSignal();
    ShutdownSignal(const ShutdownSignal&) = delete;
    ShutdownSignal& operator=(const ShutdownSignal&) = delete;

    /// Completes at the next signal, or at once for one kept.
    boost::asio::awaitable<void> wait();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pellox
