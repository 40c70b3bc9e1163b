/*
 * Feeds an HTTP response body from a queue: push and push_last fill it, next drains it and frames
 * each message as an event. A set watch_ marks the session's open-ended stream, which also wakes
 * on a timer for keep-alives and checks. Without it the stream is a reply, which may carry a
 * callback that cancels its request. gone_mutex_ guards that callback and gone_, so that an answer
 * and the client's leaving can race.
 */
#include "mcp/http/events.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace mcp::http {

std::string sse_event(std::string_view message) {
    std::string out = "event: message\n";
    // A message is compact JSON, but a line break must never end the event early.
    std::size_t start = 0;
    // The text "a\nb" becomes the lines "data: a" and "data: b"; an empty text still gets one
    // "data: " line.
    for (;;) {
        const auto end = message.find('\n', start);
        out += "data: ";
        out += message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    out += '\n';
    return out;
}

EventStream::EventStream(StreamWatch watch)
    : watch_(std::move(watch)), next_check_(std::chrono::steady_clock::now() + watch_->check_every) {}

EventStream::~EventStream() { ended_once(); }

void EventStream::push_last(std::string message) {
    // Done before the answer is queued, so that a client leaving from here on cancels nothing.
    answered();
    queue_.push_last(std::move(message));
}

void EventStream::close() {
    answered();
    queue_.close();
    ended_once();
}

void EventStream::ended_once() {
    // close() and the destructor both come here, and the exchange lets one through. push_last()
    // does not, so a reply it ends keeps its slot until the stream is destroyed.
    if (end_told_.exchange(true)) return;
    slot_.give_back();
    if (watch_ && watch_->on_end) watch_->on_end();
}

void EventStream::answered() {
    // Declared before the lock, so the callback is destroyed after the unlock, not under the
    // mutex.
    std::function<void()> cancel;
    std::lock_guard lock(gone_mutex_);
    cancel.swap(cancel_);
}

void EventStream::on_gone(std::function<void()> cancel) {
    {
        std::lock_guard lock(gone_mutex_);
        if (!gone_) {
            cancel_ = std::move(cancel);
            return;
        }
    }
    cancel();
}

void EventStream::abandoned() {
    if (watch_) {
        close();
        return;
    }
    std::function<void()> cancel;
    {
        std::lock_guard lock(gone_mutex_);
        gone_ = true;
        cancel.swap(cancel_);
    }
    if (cancel) cancel();
}

asio::awaitable<std::optional<std::string>> EventStream::next() {
    if (watch_) co_return co_await next_watched();
    auto message = co_await queue_.pop();
    if (!message) co_return std::nullopt;
    co_return sse_event(*message);
}

// The next message, or a keep-alive comment once the stream has been quiet
// for its interval; none once the stream ends or its check says no.
asio::awaitable<std::optional<std::string>> EventStream::next_watched() {
    using namespace asio::experimental::awaitable_operators;
    using clock = std::chrono::steady_clock;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto quiet_until = clock::now() + watch_->keep_alive;
    for (;;) {
        // With the defaults, a quiet new stream wakes about every 2 s to check and at 15 s to send
        // the comment. next_check_ outlives the call, so a returned message does not put the check
        // off.
        timer.expires_at(watch_->check ? std::min(quiet_until, next_check_) : quiet_until);
        auto first = co_await (queue_.pop() || timer.async_wait(asio::use_awaitable));
        if (first.index() == 0) {
            auto& message = std::get<0>(first);
            if (!message) break;
            co_return sse_event(*message);
        }
        if (watch_->check && clock::now() >= next_check_) {
            next_check_ = clock::now() + watch_->check_every;
            if (!co_await watch_->check()) break;
        }
        if (clock::now() >= quiet_until) co_return std::string(keep_alive_comment);
    }
    close();
    co_return std::nullopt;
}

void EventStream::stop() {
    // A reply stream is left to deliver its answer.
    if (watch_) close();
}

}  // namespace mcp::http
