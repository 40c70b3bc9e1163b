#include "dorvane/web/one_at_a_time.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <optional>
#include <utility>

namespace asio = boost::asio;

namespace dorvane::web {

// A channel that holds one message is the turn: sending waits while it is
// held, in arrival order, and taking the message back ends it.
struct OneAtATime::State {
    using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    std::once_flag made;
    std::optional<Channel> held;
};

OneAtATime::OneAtATime() : state_(std::make_unique<State>()) {}
OneAtATime::~OneAtATime() = default;

OneAtATime::Turn::Turn(Turn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

OneAtATime::Turn::~Turn() {
    if (owner_ != nullptr) owner_->state_->held->try_receive([](boost::system::error_code) {});
}

asio::awaitable<OneAtATime::Turn> OneAtATime::enter() {
    // Made on the first caller's executor: the channel only needs one that
    // outlives it, and those of the runtime's loops do.
    const auto executor = co_await asio::this_coro::executor;
    std::call_once(state_->made, [&] { state_->held.emplace(executor, 1); });
    co_await state_->held->async_send(boost::system::error_code{}, asio::use_awaitable);
    co_return Turn(this);
}

}  // namespace dorvane::web
