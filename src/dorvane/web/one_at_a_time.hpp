#pragma once
// Work that anyone may start, run one at a time in arrival order: those
// waiting wait here, on no thread and with no store connection, so that a
// crowd of them holds at most one of each.

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace dorvane::web {

class OneAtATime {
public:
    /// Held while the work runs; the next in line goes on when it is dropped.
    class Turn {
    public:
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&&) = delete;
        ~Turn();

    private:
        friend class OneAtATime;
        explicit Turn(OneAtATime* owner) : owner_(owner) {}
        OneAtATime* owner_;
    };

    OneAtATime();
    ~OneAtATime();
    OneAtATime(const OneAtATime&) = delete;
    OneAtATime& operator=(const OneAtATime&) = delete;

    /// Completes once no other turn is held and those who came first had theirs.
    boost::asio::awaitable<Turn> enter();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace dorvane::web
