#include "net/server/connection.hpp"

#include "base/log.hpp"
#include "base/log/rate_limited.hpp"
#include "net/peer_address.hpp"
#include "net/server/answer_writer.hpp"
#include "net/server/connection_body.hpp"
#include "net/server/framing.hpp"
#include "net/server/head_charge.hpp"
#include "net/server/layers.hpp"
#include "net/server/read_buffer.hpp"
#include "net/server/request_parser.hpp"
#include "net/server/request_reading.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <new>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace net::server {

void Connection::close() {
    error_code ignored;
    stream.socket().close(ignored);
}

void Connection::stop_streaming() {
    std::lock_guard lock(mutex);
    if (streaming) streaming->stop();
}

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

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

// The answer to a failure that escaped a request's handling, logged once
// with what failed; a refusal thrown on the way is answered as it is.
Response failure_answer(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Rejection& rejection) {
        return rejection.response();
    } catch (const std::bad_alloc&) {
        // Under an address-space limit a flood of bodies can run into this
        // thousands of times a second.
        static base::log::RateLimited ran_out(http_log_target,
                                              "memory ran out while serving a request; closing its connection");
        ran_out.error();
        return out_of_memory();
    } catch (const std::exception& error) {
        base::log::error(http_log_target, "serving a request failed; closing its connection", {{"error", error.what()}});
    } catch (...) {
        base::log::error(http_log_target, "serving a request failed; closing its connection");
    }
    return Response::empty(500);
}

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

// The address at the other end of the connection; none once it is gone.
std::optional<IpAddress> peer_of(Connection& connection) {
    error_code error;
    const tcp::endpoint peer = connection.stream.socket().remote_endpoint(error);
    if (error) return std::nullopt;
    return ip_address(*peer.data());
}

// What a connection does once an exchange is over.
enum class Next { keep_alive, close, linger };

// The connection's task: its exchanges one after another.
class ConnectionTask {
public:
    ConnectionTask(const ConnectionContext& context, std::shared_ptr<Connection> connection)
        : context_(context),
          options_(context.options),
          shared_(std::move(connection)),
          connection_(*shared_),
          peer_(peer_of(connection_)) {}

    asio::awaitable<void> serve() {
        auto& stream = connection_.stream;
        ReadBuffer buffer(free_read_buffer, read_buffer_most);
        for (bool first = true; !context_.stopping; first = false) {
            const Next next = co_await guarded_exchange(buffer, first);
            if (next == Next::linger) {
                // Nothing more is parsed: a large head's block goes back now,
                // not after the linger.
                buffer.release();
                co_await linger();
            }
            if (next != Next::keep_alive) break;
            // A large head's block goes back while the connection waits.
            buffer.shrink();
        }
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        connection_.close();
    }

private:
    // The next request's head, read under its time limit; a kept-alive
    // connection first waits for the next request to begin.
    asio::awaitable<error_code> read_head(ReadBuffer& buffer, RequestParser& parser, HeadCharge& head_charge,
                                          bool first) {
        auto& stream = connection_.stream;
        // A new connection's head is timed from the start.
        if (first) stream.expires_after(options_.head_timeout);
        if (buffer.size() == 0) {
            if (!first) stream.expires_after(options_.idle_timeout);
            // Until the request's first bytes come, the listener may take
            // the connection to make room (a new one from its start);
            // whoever clears `reusable` first has it.
            if (!first) {
                connection_.idle_since = std::chrono::steady_clock::now().time_since_epoch().count();
                connection_.reusable = true;
            }
            const error_code error = co_await read_more(stream, buffer, head_charge);
            const bool kept = connection_.reusable.exchange(false);
            if (error) co_return error;
            // Taken as its request began: not served, so its client may send it again.
            if (!kept) co_return asio::error::operation_aborted;
            if (!first) stream.expires_after(options_.head_timeout);
        }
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
    asio::awaitable<void> linger() {
        auto& stream = connection_.stream;
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        const auto deadline = std::chrono::steady_clock::now() + options_.linger_time;
        stream.expires_at(deadline);
        // Small: every lingering connection holds it, outside the budget.
        std::array<char, 4 * 1024> scratch;
        std::size_t dropped = 0;
        while (dropped < options_.linger_bytes) {
            auto [error, got] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
            if (error) co_return;  // the client has gone, or the time is up
            dropped += got;
        }
        stream.expires_never();
        asio::steady_timer rest(stream.get_executor(), deadline);
        co_await rest.async_wait(use_tuple);
    }

    // One exchange, whose failure ends its connection alone: answered where
    // no answer has begun, then closed, while every other connection goes on.
    asio::awaitable<Next> guarded_exchange(ReadBuffer& buffer, bool first) {
        std::exception_ptr failure;
        try {
            co_return co_await exchange(buffer, first);
        } catch (...) {
            failure = std::current_exception();
        }
        if (connection_.answering) co_return Next::close;
        try {
            const Response answer = failure_answer(failure);
            co_return co_await answer_early(answer);
        } catch (...) {
            co_return Next::close;  // not even the answer could be made
        }
    }

    // One request read and answered. Its body and its part of the body
    // budget are gone by the time the connection lingers or waits for the
    // next request.
    asio::awaitable<Next> exchange(ReadBuffer& buffer, bool first) {
        auto& stream = connection_.stream;
        connection_.answering = false;
        // What the head holds past an ordinary one's, strangers' share: a
        // large head is anyone's until a layer checks who sent it. It goes
        // after the request, which holds part of it.
        HeadCharge head_charge(*context_.budget);
        if (!head_charge.buffer_holds(buffer.capacity())) {
            const Response answer = no_room_for_head();
            co_return co_await answer_early(answer);
        }
        BodyBudget::Hold hold(*context_.budget);
        Request request;
        request.peer = peer_;
        RequestParser parser(request, head_charge);
        // The route decides how much body may come; the head alone is read here.
        parser.body_limit(boost::none);
        connection_.idle = true;
        const error_code error = co_await read_head(buffer, parser, head_charge, first);
        connection_.idle = false;
        const auto head_time = std::chrono::steady_clock::now();
        // Reading the body and writing the answer set their own limits.
        stream.expires_never();
        if (error) {
            // (co_await stays out of conditional expressions: g++ 12 can
            // evaluate the branch not taken there.)
            const auto answer = unread_head_answer(error, parser);
            if (!answer) co_return Next::close;
            co_return co_await answer_early(*answer);
        }
        // The request has its fields; the read buffer's large block, if
        // any, goes back while the body is awaited, and so does its charge.
        buffer.shrink();
        head_charge.buffer_holds(buffer.capacity());
        if (const auto refusal = head_refusal(request, parser)) {
            const Response answer = Response::empty(*refusal);
            co_return co_await answer_early(answer);
        }
        const bool keep_alive = parser.keep_alive();
        const bool head = parser.method() == http::verb::head;
        const bool http10 = parser.version() < 11;
        ConnectionBody body(stream, buffer, parser, options_, hold, head_charge, head_time);
        request.unread_body = &body;
        // What the handler builds from the body stays charged until the
        // answer is out, or, when the handler keeps it, until what it built
        // is freed wherever that is.
        ConnectionBodyWork work(context_.budget, hold, request, options_, context_.ending_work);
        request.body_work = &work;
        Response response;
        std::optional<bool> unread_body_malformed;
        // A handler that failed may have left anything half done: its
        // connection ends after the answer.
        bool failed = false;
        try {
            response = co_await context_.router.handle(request);
        } catch (const BodyUnread& failure) {
            unread_body_malformed = failure.malformed();
        } catch (...) {
            response = failure_answer(std::current_exception());
            failed = true;
        }
        if (unread_body_malformed) {
            if (!*unread_body_malformed) co_return Next::close;
            const Response answer = Response::empty(400);
            co_return co_await answer_early(answer);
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
        const bool close =
            !keep_alive || context_.stopping || body_left || failed || (response.stream && http10);
        bool sent = false;
        connection_.answering = true;
        if (response.stream) {
            sent = co_await send_stream(response, head, close, !http10);
        } else {
            sent = co_await send(response, head, close);
        }
        if (!sent) co_return Next::close;
        if (body_left) co_return Next::linger;
        co_return close || context_.stopping ? Next::close : Next::keep_alive;
    }

    // An answer given before the body, or instead of it: the connection
    // closes the lingering way, so that the client reads the answer and
    // nothing more it sent is read as a request.
    asio::awaitable<Next> answer_early(const Response& response) {
        connection_.answering = true;
        const bool sent = co_await send(response, false, true);
        co_return sent ? Next::linger : Next::close;
    }

    asio::awaitable<bool> send(const Response& response, bool head, bool close) {
        co_return co_await write(serialize(response, head, close));
    }

    asio::awaitable<bool> write(const std::string& bytes) {
        const error_code error = co_await write_all(connection_.stream, bytes, options_.write_timeout);
        co_return !error;
    }

    // Tells `stream` once its client has gone while it waits for pieces to
    // write: a client that closed its end, or reset the connection, would
    // otherwise be found out only at the next write, and what the stream
    // waits for (a tool call) would run and hold its resources for nothing.
    // Bytes the client sends meanwhile (a pipelined request) end the watch
    // unread. The watch ends once `watching` is cleared.
    void watch_client(std::shared_ptr<BodyStream> stream, std::shared_ptr<bool> watching) {
        connection_.stream.socket().async_wait(
            tcp::socket::wait_read, [connection = shared_, stream = std::move(stream),
                                     watching = std::move(watching)](error_code error) {
                if (!*watching || error == asio::error::operation_aborted) return;
                if (!error) {
                    char byte = 0;
                    error_code peek_error;
                    const std::size_t got = connection->stream.socket().receive(
                        asio::buffer(&byte, 1), tcp::socket::message_peek, peek_error);
                    // More bytes, or none after all: the client is still there.
                    if ((!peek_error && got > 0) || peek_error == asio::error::would_block) return;
                }
                *watching = false;
                stream->abandoned();
            });
    }

    // Ends the watch before the connection reads or writes on its own again.
    void end_watch(const std::shared_ptr<bool>& watching) {
        if (!*watching) return;
        *watching = false;
        error_code ignored;
        connection_.stream.socket().cancel(ignored);
    }

    // Each piece as one chunk (or as it is, unchunked) while the stream
    // yields them; the head goes with the first piece when the stream lets
    // it wait, and the end with the last piece once the stream has ended.
    // False when the peer is gone.
    asio::awaitable<bool> send_stream(const Response& response, bool head, bool close, bool chunked) {
        std::string out = serialize(response, head, close, chunked);
        auto& stream = *response.stream;
        if (head) co_return co_await write(out);
        if (!stream.head_waits()) {
            if (!co_await write(out)) {
                stream.stop();
                co_return false;
            }
            out.clear();
        }
        {
            std::lock_guard lock(connection_.mutex);
            connection_.streaming = response.stream;
        }
        if (context_.stopping) stream.stop();
        const auto watching = std::make_shared<bool>(true);
        watch_client(response.stream, watching);
        bool alive = true;
        while (alive) {
            auto piece = co_await stream.next();
            if (!piece) break;
            if (piece->empty()) continue;
            if (chunked) fmt::format_to(std::back_inserter(out), "{:x}\r\n", piece->size());
            out += *piece;
            if (chunked) out += "\r\n";
            if (stream.ended()) break;
            alive = co_await write(out);
            out.clear();
        }
        end_watch(watching);
        {
            std::lock_guard lock(connection_.mutex);
            connection_.streaming.reset();
        }
        // Nothing more will be written: a stream without a natural end ends.
        stream.stop();
        if (chunked) out += "0\r\n\r\n";
        if (!alive) co_return false;
        if (out.empty()) co_return true;
        co_return co_await write(out);
    }

    const ConnectionContext& context_;
    const ServerOptions& options_;
    /// Kept by the client watch, whose wait may end after the task.
    std::shared_ptr<Connection> shared_;
    Connection& connection_;
    /// Read once: every request of the connection comes from it.
    const std::optional<IpAddress> peer_;
};

}  // namespace

asio::awaitable<void> serve_connection(std::shared_ptr<const ConnectionContext> context,
                                       std::shared_ptr<Connection> connection) {
    ConnectionTask task(*context, std::move(connection));
    co_await task.serve();
}

}  // namespace net::server
