#include "net/server/server.hpp"

#include "base/log.hpp"
#include "net/async_queue.hpp"
#include "net/drain.hpp"
#include "net/failure_run.hpp"
#include "net/server/block_memory.hpp"
#include "net/server/body_budget.hpp"
#include "net/server/framing.hpp"
#include "net/server/head_charge.hpp"
#include "net/server/layers.hpp"
#include "net/server/read_buffer.hpp"
#include "net/server/request_parser.hpp"
#include "net/server/request_reading.hpp"
#include "sys/heap.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace net::server {
namespace {

// The HTTP layer's one target, so that what the listener reports (a
// refused connection, a failed handler) reaches the service's log as its
// request tracing does.
constexpr std::string_view log_target = http_log_target;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Connection {
    explicit Connection(tcp::socket s) : stream(std::move(s)) {}
    beast::tcp_stream stream;
    bool idle = true;  ///< touched only on the socket's strand
    /// Some of the answer to the request in progress has been handed to
    /// the socket: a failure can no longer be answered. On the strand too.
    bool answering = false;
    /// Cancels the connection's task when the drain runs out.
    asio::cancellation_signal cancel;

    std::mutex mutex;
    std::shared_ptr<BodyStream> streaming;  ///< the stream being written, if any

    void close() {
        error_code ignored;
        stream.socket().close(ignored);
    }

    /// Ends the stream being written, if any.
    void stop_streaming() {
        std::lock_guard lock(mutex);
        if (streaming) streaming->stop();
    }
};

// The status refusing a head before it is routed, or none; an absolute-form
// target's authority becomes the request's Host.
std::optional<std::uint16_t> head_refusal(Request& request, const RequestParser& parser) {
    if (const auto refusal = target_refusal(request.method, request.target)) return refusal;
    const unsigned version = parser.version();
    if (const auto refusal = framing_refusal(version, request.headers)) return refusal;
    // The parser must read the body as chunked whenever the framing passed,
    // or it would take the body for the next request.
    if (request.headers.count("Transfer-Encoding") > 0 && !parser.chunked()) return 400;
    return settle_host(request, version);
}

// The body could not be read: the peer went, or broke the framing.
class BodyUnread : public base::Error {
public:
    explicit BodyUnread(error_code error) : base::Error(error.message()), error_(error) {}
    /// Whether the bytes that came are not HTTP, rather than too few.
    bool malformed() const {
        return error_.category() == http::make_error_code(http::error::partial_message).category() &&
               error_ != http::error::partial_message;
    }

private:
    error_code error_;
};

constexpr std::string_view retry_body_after_seconds = "5";

Response retry_shortly(std::string text) {
    Response response = Response::text(503, std::move(text));
    response.headers.add("Retry-After", std::string(retry_body_after_seconds));
    return response;
}

Response no_room_for_body() {
    return retry_shortly("Too many request bodies are being received at once; try again shortly");
}

Response no_room_for_head() {
    return retry_shortly("Too many large request heads are being received at once; try again shortly");
}

Response out_of_memory() {
    return retry_shortly("The server is short of memory; try again shortly");
}

// A chunked body's size line or trailer longer than a head may be.
Response framing_too_large() {
    return Response::text(431, "The request's chunk framing or trailer is too large");
}

// The answer to a failure that escaped a request's handling, logged once
// with what failed; a refusal thrown on the way is answered as it is.
Response failure_answer(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Rejection& rejection) {
        return rejection.response();
    } catch (const std::bad_alloc&) {
        base::log::error(log_target, "memory ran out while serving a request; closing its connection");
        return out_of_memory();
    } catch (const std::exception& error) {
        base::log::error(log_target, "serving a request failed; closing its connection", {{"error", error.what()}});
    } catch (...) {
        base::log::error(log_target, "serving a request failed; closing its connection");
    }
    return Response::empty(500);
}

Response body_too_slow() {
    return Response::text(408, "The request body did not arrive in time");
}

// Writes all of `bytes`. A write that makes no progress for `limit`, as to
// a client that reads nothing, fails with a timeout and closes the stream,
// so that such a client cannot hold its connection. The stream is left
// without a time limit, as answers and event streams wait between writes.
asio::awaitable<error_code> write_all(beast::tcp_stream& stream, std::string_view bytes,
                                      std::chrono::milliseconds limit) {
    // Most answers fit in the socket's buffer at once: they go now, without
    // arming the timer (the socket is non-blocking, so this never waits).
    error_code error;
    if (stream.socket().non_blocking()) {
        bytes.remove_prefix(stream.socket().write_some(asio::buffer(bytes), error));
        if (error == asio::error::would_block || error == asio::error::try_again) error = {};
    }
    while (!bytes.empty() && !error) {
        stream.expires_after(limit);
        auto [failed, written] = co_await stream.async_write_some(asio::buffer(bytes), use_tuple);
        error = failed;
        bytes.remove_prefix(written);
    }
    stream.expires_never();
    co_return error;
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
        : watch_(std::make_shared<Watch>(stream, options, until)) {
        arm(watch_);
    }
    ~BodyPace() {
        watch_->done = true;
        watch_->timer.cancel();
    }
    BodyPace(const BodyPace&) = delete;
    BodyPace& operator=(const BodyPace&) = delete;

    /// The body has `bytes` in all now.
    void received(std::size_t bytes) {
        watch_->received = bytes;
        watch_->last_byte = Clock::now();
    }
    bool fell_behind() const { return watch_->expired; }

private:
    struct Watch {
        Watch(beast::tcp_stream& stream, const ServerOptions& options, Clock::time_point until)
            : timer(stream.get_executor()),
              socket(stream.socket()),
              start(Clock::now()),
              last_byte(start),
              time(options.body_time),
              gap(options.body_timeout),
              rate(std::max<std::size_t>(options.body_min_rate, 1)),
              until(until) {}

        Clock::time_point deadline() const {
            const auto paced = start + time + std::chrono::milliseconds(received * 1000 / rate);
            return std::min({last_byte + gap, paced, until});
        }

        asio::steady_timer timer;
        tcp::socket& socket;  ///< touched only while the read is on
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

    static void arm(const std::shared_ptr<Watch>& watch) {
        watch->timer.expires_at(watch->deadline());
        watch->timer.async_wait([watch](error_code error) {
            if (error || watch->done) return;
            if (Clock::now() < watch->deadline()) return arm(watch);
            watch->expired = true;
            error_code ignored;
            watch->socket.cancel(ignored);
        });
    }

    std::shared_ptr<Watch> watch_;
};

// A request's body on its connection, read at its pace and only when the
// router asks for it, while there is room for it in the body budget: a
// client that waits for 100 Continue is told to send it then.
class ConnectionBody final : public BodySource {
public:
    ConnectionBody(beast::tcp_stream& stream, ReadBuffer& buffer, RequestParser& parser, const ServerOptions& options,
                   BodyBudget::Hold& hold, HeadCharge& head_charge, BodyPace::Clock::time_point head_time)
        : stream_(stream),
          buffer_(buffer),
          parser_(parser),
          options_(options),
          hold_(hold),
          head_charge_(head_charge),
          head_time_(head_time) {}

    asio::awaitable<std::optional<BodyText>> read(const Request& request) override {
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

private:
    static constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";

    // An HTTP/1.0 client knows no 100 Continue: it sends the body anyway.
    bool expects_continue(const Request& request) const {
        const auto expect = request.headers.first("Expect");
        return parser_.version() >= 11 && expect && beast::iequals(*expect, "100-continue");
    }

    beast::tcp_stream& stream_;
    ReadBuffer& buffer_;
    RequestParser& parser_;
    const ServerOptions& options_;
    BodyBudget::Hold& hold_;
    HeadCharge& head_charge_;
    BodyPace::Clock::time_point head_time_;
};

// The answer to a head that could not be read, when the client is there to
// read one.
std::optional<Response> unread_head_answer(error_code error, const RequestParser& parser) {
    if (error == http::error::header_limit) return Response::empty(431);
    if (error == ReadError::head_over_budget) return no_room_for_head();
    if (error == http::error::end_of_stream || error == asio::error::eof || error == asio::error::operation_aborted ||
        error == asio::error::connection_reset || error == beast::error::timeout || !parser.got_bytes()) {
        return std::nullopt;
    }
    return Response::empty(400);
}

bool splits_header(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

}  // namespace

std::string_view reason_phrase(std::uint16_t status) {
    const auto text = http::obsolete_reason(static_cast<http::status>(status));
    return {text.data(), text.size()};
}

std::string serialize(const Response& response, bool head, bool close, bool chunked) {
    for (const auto& field : response.headers.fields()) {
        if (splits_header(field.name) || splits_header(field.value)) {
            base::log::error(log_target, "refusing an answer whose header holds CR, LF or NUL",
                             {{"status", response.status}, {"header", field.name}});
            return serialize(Response::empty(500), head, close);
        }
    }
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason_phrase(response.status));
    for (const auto& field : response.headers.fields()) {
        out += fmt::format("{}: {}\r\n", field.name, field.value);
    }
    if (response.stream) {
        if (chunked) out += "transfer-encoding: chunked\r\n";
    } else if (!response.headers.first("Content-Length")) {
        out += fmt::format("content-length: {}\r\n", response.body.size());
    }
    if (close) {
        out += "connection: close\r\n";
    }
    out += "\r\n";
    if (!head) {
        out += response.body;
    }
    return out;
}

struct Server::State : std::enable_shared_from_this<Server::State> {
    State(ConnectionExecutors loops, Router r, ServerOptions o)
        : connection_executor(std::move(loops)),
          executor(connection_executor()),
          acceptor(asio::make_strand(executor)),
          router(std::move(r)),
          options(o),
          budget(o.max_body_memory) {}

    asio::awaitable<void> accept_loop() {
        auto self = shared_from_this();
        FailureRun over_limit;
        FailureRun out_of_descriptors;
        asio::steady_timer pause(acceptor.get_executor());
        while (!stopping) {
            auto [error, socket] = co_await acceptor.async_accept(asio::make_strand(connection_executor()), use_tuple);
            if (error) {
                if (stopping || error == asio::error::operation_aborted) break;
                if (error == asio::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system) {
                    // Retrying at once would spin until a descriptor frees up.
                    if (out_of_descriptors.starts()) {
                        base::log::warn(log_target, "out of file descriptors; pausing accepts",
                                        {{"error", error.message()}});
                    }
                    pause.expires_after(std::chrono::milliseconds(100));
                    co_await pause.async_wait(use_tuple);
                } else {
                    base::log::warn(log_target, "accepting a connection failed", {{"error", error.message()}});
                }
                continue;
            }
            out_of_descriptors.ended();
            try {
                start_serving(std::move(socket), over_limit);
            } catch (const std::exception& failure) {
                // Memory for the connection could not be had: it closes,
                // and the listener goes on.
                base::log::error(log_target, "could not start serving a connection", {{"error", failure.what()}});
            }
        }
    }

    void start_serving(tcp::socket socket, FailureRun& over_limit) {
        auto connection = admit(std::move(socket));
        if (!connection) {
            if (over_limit.starts()) {
                base::log::warn(log_target, "refusing connections: the connection limit is reached",
                                {{"max_connections", options.max_connections}});
            }
            return;
        }
        over_limit.ended();
        auto strand = connection->stream.get_executor();
        try {
            asio::co_spawn(strand, serve(connection),
                           asio::bind_cancellation_slot(connection->cancel.slot(),
                                                        [self = shared_from_this(), connection](std::exception_ptr) {
                                                            self->forget(connection);
                                                        }));
        } catch (...) {
            forget(connection);
            throw;
        }
    }

    // What a burst of large heads leaves once it is over goes back on a
    // thread that serves no connection, once for the burst: free pages
    // between the heap's blocks still in use, which the allocator keeps
    // (the give-back walks every arena), and later, in a longer lull, the
    // head blocks kept for the next large heads (unmapping makes every core
    // flush its TLB).
    struct AfterBurst {
        std::chrono::steady_clock::duration quiet;
        void (*job)() noexcept;
        std::atomic<bool> due{false};
    };

    void large_head_done() noexcept {
        last_large_head = std::chrono::steady_clock::now().time_since_epoch().count();
        if (!options.background) return;
        for (AfterBurst* after : {&heap_return, &head_blocks_return}) {
            if (after->due.exchange(true)) continue;
            try {
                run_when_quiet(*after, after->quiet);
            } catch (const std::exception&) {
                after->due = false;  // the next large head tries again
            }
        }
    }

    // `after` is the state's own: the handler uses it only while the state lives.
    void run_when_quiet(AfterBurst& after, std::chrono::steady_clock::duration wait) {
        auto timer = std::make_shared<asio::steady_timer>(executor, wait);
        timer->async_wait([timer, weak = weak_from_this(), &after](error_code error) {
            const auto self = weak.lock();
            if (!self || error) return;
            const auto quiet = std::chrono::steady_clock::now().time_since_epoch() -
                               std::chrono::steady_clock::duration(self->last_large_head.load());
            try {
                if (quiet < after.quiet) return self->run_when_quiet(after, after.quiet - quiet);
                after.due = false;
                self->options.background(after.job);
            } catch (const std::exception&) {
                after.due = false;
            }
        });
    }

    // Counts the exchange that held a large head once it is over.
    struct LargeHeadDone {
        State& state;
        const HeadCharge& head_charge;
        ~LargeHeadDone() {
            if (head_charge.was_large()) state.large_head_done();
        }
    };

    // The accepted connection, or none (closed at once) past the bound.
    std::shared_ptr<Connection> admit(tcp::socket socket) {
        {
            std::lock_guard lock(mutex);
            if (connections.size() >= options.max_connections) {
                error_code ignored;
                socket.close(ignored);
                return nullptr;
            }
        }
        // An open-ended stream goes out in several writes; without this
        // the later ones wait for the peer's delayed acknowledgement (40 ms).
        error_code no_delay_failed;
        socket.set_option(tcp::no_delay(true), no_delay_failed);
        // So that an answer can be written at once where it fits (see
        // write_all); asynchronous work is the same either way.
        error_code non_blocking_failed;
        socket.non_blocking(true, non_blocking_failed);
        auto connection = std::make_shared<Connection>(std::move(socket));
        std::lock_guard lock(mutex);
        connections.insert(connection);
        return connection;
    }

    void forget(const std::shared_ptr<Connection>& connection) {
        std::lock_guard lock(mutex);
        connections.erase(connection);
        if (connections.empty() && stopping) drained.push(true);
    }

    // The next request's head, read under its time limit; a kept-alive
    // connection first waits for the next request to begin.
    asio::awaitable<error_code> read_head(Connection& connection, ReadBuffer& buffer, RequestParser& parser,
                                          HeadCharge& head_charge, bool first) {
        auto& stream = connection.stream;
        if (!first && buffer.size() == 0) {
            stream.expires_after(options.idle_timeout);
            const error_code error = co_await read_more(stream, buffer, head_charge);
            if (error) co_return error;
        }
        stream.expires_after(options.head_timeout);
        while (!parser.is_header_done()) {
            const error_code error = co_await read_some(stream, buffer, parser, head_charge);
            if (error) co_return error;
        }
        co_return error_code{};
    }

    // After answering a request whose body was left unread: the client gets
    // to read the answer instead of a reset. What it still sends is dropped
    // up to a bound; past it nothing more is read, so a client still
    // sending waits on a full window rather than on a broken pipe, until
    // the time is up and the connection closes.
    asio::awaitable<void> linger(beast::tcp_stream& stream) const {
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        const auto deadline = std::chrono::steady_clock::now() + options.linger_time;
        stream.expires_at(deadline);
        std::array<char, 16 * 1024> scratch;
        std::size_t dropped = 0;
        while (dropped < options.linger_bytes) {
            auto [error, got] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
            if (error) co_return;  // the client has gone, or the time is up
            dropped += got;
        }
        stream.expires_never();
        asio::steady_timer rest(stream.get_executor(), deadline);
        co_await rest.async_wait(use_tuple);
    }

    // What a connection does once an exchange is over.
    enum class Next { keep_alive, close, linger };

    asio::awaitable<void> serve(std::shared_ptr<Connection> connection) {
        auto self = shared_from_this();
        auto& stream = connection->stream;
        ReadBuffer buffer(free_read_buffer, read_buffer_most);
        for (bool first = true; !stopping; first = false) {
            const Next next = co_await guarded_exchange(*connection, buffer, first);
            if (next == Next::linger) co_await linger(stream);
            if (next != Next::keep_alive) break;
            // A large head's block goes back while the connection waits.
            buffer.shrink();
        }
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        connection->close();
    }

    // One exchange, whose failure ends its connection alone: answered where
    // no answer has begun, then closed, while every other connection goes on.
    asio::awaitable<Next> guarded_exchange(Connection& connection, ReadBuffer& buffer, bool first) {
        std::exception_ptr failure;
        try {
            co_return co_await exchange(connection, buffer, first);
        } catch (...) {
            failure = std::current_exception();
        }
        if (connection.answering) co_return Next::close;
        try {
            const Response answer = failure_answer(failure);
            co_return co_await answer_early(connection, answer);
        } catch (...) {
            co_return Next::close;  // not even the answer could be made
        }
    }

    // One request read and answered. Its body and its part of the body
    // budget are gone by the time the connection lingers or waits for the
    // next request.
    asio::awaitable<Next> exchange(Connection& connection, ReadBuffer& buffer, bool first) {
        auto& stream = connection.stream;
        connection.answering = false;
        // What the head holds past an ordinary one's, strangers' share: a
        // large head is anyone's until a layer checks who sent it. It goes
        // after the request, which holds part of it.
        HeadCharge head_charge(budget);
        const LargeHeadDone large_head_done{*this, head_charge};
        if (!head_charge.buffer_holds(buffer.capacity())) {
            const Response answer = no_room_for_head();
            co_return co_await answer_early(connection, answer);
        }
        BodyBudget::Hold hold(budget);
        Request request;
        RequestParser parser(request, head_charge);
        // The route decides how much body may come; the head alone is read here.
        parser.body_limit(boost::none);
        connection.idle = true;
        const error_code error = co_await read_head(connection, buffer, parser, head_charge, first);
        connection.idle = false;
        const auto head_time = BodyPace::Clock::now();
        // Reading the body and writing the answer set their own limits.
        stream.expires_never();
        if (error) {
            // (co_await stays out of conditional expressions: g++ 12 can
            // evaluate the branch not taken there.)
            const auto answer = unread_head_answer(error, parser);
            if (!answer) co_return Next::close;
            co_return co_await answer_early(connection, *answer);
        }
        // The request has its fields; the read buffer's large block, if
        // any, goes back while the body is awaited, and so does its charge.
        buffer.shrink();
        head_charge.buffer_holds(buffer.capacity());
        if (const auto refusal = head_refusal(request, parser)) {
            const Response answer = Response::empty(*refusal);
            co_return co_await answer_early(connection, answer);
        }
        const bool keep_alive = parser.keep_alive();
        const bool head = parser.method() == http::verb::head;
        const bool http10 = parser.version() < 11;
        ConnectionBody body(stream, buffer, parser, options, hold, head_charge, head_time);
        request.unread_body = &body;
        Response response;
        std::optional<bool> unread_body_malformed;
        // A handler that failed may have left anything half done: its
        // connection ends after the answer.
        bool failed = false;
        try {
            response = co_await router.handle(request);
        } catch (const BodyUnread& failure) {
            unread_body_malformed = failure.malformed();
        } catch (...) {
            response = failure_answer(std::current_exception());
            failed = true;
        }
        if (unread_body_malformed) {
            if (!*unread_body_malformed) co_return Next::close;
            const Response answer = Response::empty(400);
            co_return co_await answer_early(connection, answer);
        }
        // The handler has taken what it needs from the body: its memory goes
        // back now, not after a long answer.
        request.body.clear();
        parser.body().text.clear();
        hold.release();
        // A body left unread ends the connection: its bytes would be taken
        // for the next request. An HTTP/1.0 client reads a stream to the end
        // of the connection.
        const bool body_left = !parser.is_done();
        const bool close = !keep_alive || stopping || body_left || failed || (response.stream && http10);
        bool sent = false;
        connection.answering = true;
        if (response.stream) {
            sent = co_await send_stream(connection, response, head, close, !http10);
        } else {
            sent = co_await send(stream, response, head, close);
        }
        if (!sent) co_return Next::close;
        if (body_left) co_return Next::linger;
        co_return close || stopping ? Next::close : Next::keep_alive;
    }

    // An answer given before the body, or instead of it: the connection
    // closes the lingering way, so that the client reads the answer and
    // nothing more it sent is read as a request.
    asio::awaitable<Next> answer_early(Connection& connection, const Response& response) const {
        connection.answering = true;
        const bool sent = co_await send(connection.stream, response, false, true);
        co_return sent ? Next::linger : Next::close;
    }

    asio::awaitable<bool> send(beast::tcp_stream& stream, const Response& response, bool head, bool close) const {
        co_return co_await write(stream, serialize(response, head, close));
    }

    asio::awaitable<bool> write(beast::tcp_stream& stream, const std::string& bytes) const {
        const error_code error = co_await write_all(stream, bytes, options.write_timeout);
        co_return !error;
    }

    // Each piece as one chunk (or as it is, unchunked) while the stream
    // yields them; the head goes with the first piece when the stream lets
    // it wait, and the end with the last piece once the stream has ended.
    // False when the peer is gone.
    asio::awaitable<bool> send_stream(Connection& connection, const Response& response, bool head, bool close,
                                      bool chunked) {
        std::string out = serialize(response, head, close, chunked);
        auto& stream = *response.stream;
        if (head) co_return co_await write(connection.stream, out);
        if (!stream.head_waits()) {
            if (!co_await write(connection.stream, out)) {
                stream.stop();
                co_return false;
            }
            out.clear();
        }
        {
            std::lock_guard lock(connection.mutex);
            connection.streaming = response.stream;
        }
        if (stopping) stream.stop();
        bool alive = true;
        while (alive) {
            auto piece = co_await stream.next();
            if (!piece) break;
            if (piece->empty()) continue;
            if (chunked) fmt::format_to(std::back_inserter(out), "{:x}\r\n", piece->size());
            out += *piece;
            if (chunked) out += "\r\n";
            if (stream.ended()) break;
            alive = co_await write(connection.stream, out);
            out.clear();
        }
        {
            std::lock_guard lock(connection.mutex);
            connection.streaming.reset();
        }
        // Nothing more will be written: a stream without a natural end ends.
        stream.stop();
        if (chunked) out += "0\r\n\r\n";
        if (!alive) co_return false;
        if (out.empty()) co_return true;
        co_return co_await write(connection.stream, out);
    }

    // Every connection still open: its socket closed and its task cancelled.
    void close_all() {
        std::lock_guard lock(mutex);
        for (const auto& connection : connections) {
            // A stream's waiting writer is handed back to the loop now, so
            // that it cannot outlive the loop inside the stream.
            connection->stop_streaming();
            asio::post(connection->stream.get_executor(), [connection] {
                connection->close();
                connection->cancel.emit(asio::cancellation_type::terminal);
            });
        }
    }

    ConnectionExecutors connection_executor;  ///< called on the acceptor's strand only
    asio::any_io_executor executor;
    tcp::acceptor acceptor;
    Router router;
    ServerOptions options;
    BodyBudget budget;
    /// When the last exchange that held a large head ended, as a steady clock count.
    std::atomic<std::chrono::steady_clock::rep> last_large_head{0};
    AfterBurst heap_return{std::chrono::seconds(1), sys::heap::give_back_free_pages};
    AfterBurst head_blocks_return{std::chrono::seconds(10), give_back_kept_head_blocks};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::set<std::shared_ptr<Connection>> connections;
    /// Told when the last connection has gone once stopping.
    AsyncQueue<bool> drained;
};

Server::Server(asio::any_io_executor executor, Router router, ServerOptions options)
    : Server([executor] { return executor; }, std::move(router), options) {}

Server::Server(ConnectionExecutors executors, Router router, ServerOptions options)
    : state_(std::make_shared<State>(std::move(executors), std::move(router), options)) {}

Server::~Server() {
    state_->stopping = true;
    asio::post(state_->acceptor.get_executor(), [state = state_] {
        error_code ignored;
        state->acceptor.close(ignored);
    });
    state_->close_all();
}

void Server::listen(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) {
        throw base::Error(fmt::format("invalid socket address syntax: {}", address));
    }
    std::string host(address.substr(0, colon));
    const std::string port(address.substr(colon + 1));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    error_code error;
    tcp::resolver resolver(state_->executor);
    const auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, error);
    if (error) {
        throw base::Error(error.message());
    }
    if (results.empty()) {
        throw base::Error("could not resolve to any address");
    }
    // The first address that binds is used; otherwise the last one's error.
    auto& acceptor = state_->acceptor;
    for (const auto& result : results) {
        const tcp::endpoint endpoint = result.endpoint();
        error = {};
        acceptor.open(endpoint.protocol(), error);
        if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error) acceptor.bind(endpoint, error);
        if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (!error) return;
        error_code ignored;
        acceptor.close(ignored);
    }
    throw base::Error(error.message());
}

std::uint16_t Server::port() const {
    error_code ignored;
    return state_->acceptor.local_endpoint(ignored).port();
}

void Server::start() {
    asio::co_spawn(state_->acceptor.get_executor(), state_->accept_loop(), asio::detached);
}

asio::awaitable<void> Server::shutdown(std::chrono::milliseconds drain_limit, WindDown wind_down) {
    auto state = state_;
    state->stopping = true;
    asio::post(state->acceptor.get_executor(), [state] {
        error_code ignored;
        state->acceptor.close(ignored);
    });
    {
        std::lock_guard lock(state->mutex);
        if (state->connections.empty()) co_return;
        for (const auto& connection : state->connections) {
            connection->stop_streaming();
            asio::post(connection->stream.get_executor(), [connection] {
                if (connection->idle) connection->close();
            });
        }
    }
    // Requests in progress finish on their own tasks; the last connection
    // to go says so. Past the limit the work they wait for is ended, so that
    // they are answered rather than cut off, and what is left after the
    // grace is closed.
    const auto gone = [&state] {
        std::lock_guard lock(state->mutex);
        return state->connections.empty();
    };
    const auto close_the_rest = [&state] {
        base::log::warn(log_target, "closing connections still open after the drain");
        state->close_all();
    };
    // Named: g++ 12 mishandles a temporary argument of a co_await.
    auto draining = empties_within(state->drained, drain_limit, gone);
    const bool drained = co_await std::move(draining);
    if (drained) co_return;
    if (wind_down.end_work) wind_down.end_work();
    auto answering = drain_within(state->drained, wind_down.grace, close_the_rest, gone);
    co_await std::move(answering);
}

}  // namespace net::server
