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

/// Ctrl-C (SIGINT), SIGTERM (what a service manager sends) or SIGHUP (the
/// terminal or the session went away; there is nothing to reload), listened
/// for from construction on: each signal that comes while no one waits is
/// kept for the next wait instead of ending the process, so that a first
/// one starts a drain and a second one ends it. When the signals cannot be
/// listened for it logs a warning and its waits never complete.
class ShutdownSignal {
public:
    explicit ShutdownSignal(const boost::asio::any_io_executor& executor);
    ~ShutdownSignal();
    ShutdownSignal(const ShutdownSignal&) = delete;
    ShutdownSignal& operator=(const ShutdownSignal&) = delete;

    /// Completes at the next signal not yet waited for, at once for one
    /// kept. One wait at a time; a cancelled wait throws and takes nothing.
    boost::asio::awaitable<void> wait();

    /// Whether a signal has come, waited for or not.
    bool received() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pellox
