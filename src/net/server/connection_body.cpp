#include "net/server/connection_body.hpp"

#include "sys/heap.hpp"

#include "base/log/rate_limited.hpp"

#include "net/server/answer_writer.hpp"
#include "net/server/layers.hpp"
#include "net/server/request_reading.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <memory>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace net::server {
namespace {

constexpr std::string_view retry_body_after_seconds = "5";

Response retry_shortly(std::string text) {
    Response response = Response::text(503, std::move(text));
    response.headers.add("Retry-After", std::string(retry_body_after_seconds));
    return response;
}

// A refusal for want of room the budget keeps: the bound's, no fault.
Response no_room(base::log::RateLimited& kind, std::string text) {
    kind.warn();
    Response response = retry_shortly(std::move(text));
    response.refused_at_bound = true;
    return response;
}

// A chunked body's size line or trailer longer than a head may be.
Response framing_too_large() {
    return Response::text(431, "The request's chunk framing or trailer is too large");
}

Response body_too_slow() {
    return Response::text(408, "The request body did not arrive in time");
}

// Ends a body read that falls behind its pace, pauses too long or outlasts
// its time limit by cancelling it, so that the socket stays open for the
// answer (the stream's own time limit would close it). One timer for the
// whole body: when it fires while the deadline has moved on, it waits again.
class BodyPace {
public:
    using Clock = std::chrono::steady_clock;

    /// `until` is the latest the body may end, whatever its pace.
    BodyPace(beast::tcp_stream& stream, const ServerOptions& options, Clock::time_point until)
        : deadline_(std::make_shared<Deadline>(stream, options, until)) {
        arm(deadline_);
    }
    ~BodyPace() {
        deadline_->done = true;
        deadline_->timer.cancel();
    }
    BodyPace(const BodyPace&) = delete;
    BodyPace& operator=(const BodyPace&) = delete;

    /// The body has `bytes` in all now.
    void received(std::size_t bytes) {
        deadline_->received = bytes;
        deadline_->last_byte = Clock::now();
    }
    bool fell_behind() const { return deadline_->expired; }

private:
    // What the timer's handler shares with the pace: it may run after the
    // body is done.
    struct Deadline {
        Deadline(beast::tcp_stream& stream, const ServerOptions& options, Clock::time_point until)
            : timer(stream.get_executor()),
              socket(stream.socket()),
              start(Clock::now()),
              last_byte(start),
              time(options.body_time),
              gap(options.body_timeout),
              rate(std::max<std::size_t>(options.body_min_rate, 1)),
              until(until) {}

        Clock::time_point at() const {
            const auto paced = start + time + std::chrono::milliseconds(received * 1000 / rate);
            return std::min({last_byte + gap, paced, until});
        }

        asio::steady_timer timer;
        asio::ip::tcp::socket& socket;  ///< touched only while the read is on
        Clock::time_point start;
        Clock::time_point last_byte;
        std::size_t received = 0;
        std::chrono::milliseconds time;
        std::chrono::milliseconds gap;
        std::size_t rate;
        Clock::time_point until;
        bool done = false;
        bool expired = false;
    };

    static void arm(const std::shared_ptr<Deadline>& deadline) {
        deadline->timer.expires_at(deadline->at());
        deadline->timer.async_wait([deadline](error_code error) {
            if (error || deadline->done) return;
            if (Clock::now() < deadline->at()) return arm(deadline);
            deadline->expired = true;
            error_code ignored;
            deadline->socket.cancel(ignored);
        });
    }

    std::shared_ptr<Deadline> deadline_;
};

constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

Response no_room_for_body() {
    static base::log::RateLimited kind(http_log_target,
                                       "refusing a request body with 503: the memory kept for bodies is taken");
    return no_room(kind, "Too many request bodies are being received at once; try again shortly");
}

Response no_room_for_head() {
    static base::log::RateLimited kind(
        http_log_target, "refusing a request with 503: large heads hold the strangers' share of body memory");
    return no_room(kind, "Too many large request heads are being received at once; try again shortly");
}

Response out_of_memory() {
    return retry_shortly("The server is short of memory; try again shortly");
}

Response built_too_large() {
    return Response::text(413, "The request body would take more memory to read than the server keeps for bodies");
}

// The stop's own refusal, logged once as the stop ends the work: no fault.
Response shutting_down() {
    Response response = retry_shortly("The server is shutting down; try again shortly");
    response.refused_at_bound = true;
    return response;
}

BodyBudget::Hold& ConnectionBodyWork::built() {
    if (!built_) built_ = std::make_shared<KeptHold>(budget_);
    // Layers have run by the time a handler builds or keeps anything.
    if (request_.caller_verified) built_->hold().vouch();
    return built_->hold();
}

void ConnectionBodyWork::charge(std::size_t bytes) {
    // Told as the parse grows: one under way as the work ends stops here.
    if (ending_work_) throw Rejection(shutting_down());
    BodyBudget::Hold& built = this->built();
    const std::size_t total = built.bytes() + bytes;
    if (built.grow_to(total)) return;
    if (!built.could_ever_hold(body_.bytes() + total)) throw Rejection(built_too_large());
    throw Rejection(no_room_for_body());
}

std::shared_ptr<const void> ConnectionBodyWork::keep() {
    built();
    return built_;
}

namespace {

// It shrinks by what it took alone: the parse's charge on the same hold
// stays. What it still holds at the end goes with the hold, as the answer
// built from it is written.
class KeptBeside final : public HeldBeside {
public:
    explicit KeptBeside(std::shared_ptr<KeptHold> kept) : kept_(std::move(kept)) {}

    bool grow(std::size_t bytes) override {
        BodyBudget::Hold& hold = kept_->hold();
        if (!hold.grow_to(hold.bytes() + bytes)) return false;
        taken_ += bytes;
        return true;
    }

    void shrink(std::size_t bytes) noexcept override {
        bytes = std::min(bytes, taken_);
        kept_->hold().shrink_to(kept_->hold().bytes() - bytes);
        taken_ -= bytes;
    }

private:
    std::shared_ptr<KeptHold> kept_;
    std::size_t taken_ = 0;
};

}  // namespace

std::shared_ptr<HeldBeside> ConnectionBodyWork::beside() {
    built();
    return std::make_shared<KeptBeside>(built_);
}

asio::awaitable<void> ConnectionBodyWork::off_loop(std::move_only_function<void()> job) {
    co_await options_.messages.run([this, &job] {
        // Waited for its thread while the work ended: the parse is not begun.
        if (ending_work_) throw Rejection(shutting_down());
        // What the parse freed as it grew, or all it built when it was
        // refused for want of room, goes back at once, not after the heap's
        // decay, while the next large parse builds beside it.
        struct GiveBack {
            ~GiveBack() { sys::heap::give_back_free_pages(); }
        } give_back;
        job();
    });
}

BodyUnread::BodyUnread(error_code error) : base::Error(error.message()), error_(error) {}

bool BodyUnread::malformed() const {
    return error_.category() == http::make_error_code(http::error::partial_message).category() &&
           error_ != http::error::partial_message;
}

asio::awaitable<std::optional<BodyText>> ConnectionBody::read(const Request& request) {
    const std::size_t limit = std::min(request.body_limit, options_.max_body);
    auto& body = parser_.body();
    if (parser_.is_done()) co_return std::move(body.text);
    if (request.caller_verified) hold_.vouch();
    const auto length = parser_.content_length();
    if (length && *length > limit) co_return std::nullopt;
    // A body takes its part of the budget as its bytes come, so a slow
    // one holds only what it sent; a declared length that could not fit
    // now is refused from its head, though nothing is set aside for it.
    if (length && !hold_.has_room_for(*length)) throw Rejection(no_room_for_body());
    parser_.body_limit(limit);
    // The body's memory grows as its bytes come, each step granted by
    // the budget first, and never past what it may be.
    body.hold = &hold_;
    body.most = length ? static_cast<std::size_t>(*length) : limit;
    if (expects_continue(request)) {
        const error_code error = co_await write_all(stream_, continue_line, options_.write_timeout);
        if (error) throw BodyUnread(error);
    }
    BodyPace pace(stream_, options_, head_time_ + request.body_time_limit.value_or(options_.body_time_limit));
    while (!parser_.is_done()) {
        const error_code error = co_await read_some(stream_, buffer_, parser_, head_charge_);
        if (pace.fell_behind()) throw Rejection(body_too_slow());
        if (error == http::error::body_limit) co_return std::nullopt;
        if (error == ReadError::body_over_budget) throw Rejection(no_room_for_body());
        if (error == ReadError::head_over_budget) throw Rejection(no_room_for_head());
        if (error == http::error::header_limit) throw Rejection(framing_too_large());
        if (error) throw BodyUnread(error);
        pace.received(body.text.size());
    }
    co_return std::move(body.text);
}

bool ConnectionBody::expects_continue(const Request& request) const {
    const auto expect = request.headers.first("Expect");
    return parser_.version() >= 11 && expect && beast::iequals(*expect, "100-continue");
}

}  // namespace net::server
