/*
 * Runs a small scripted HTTP server on a thread of its own, so that a test can talk to it over
 * real sockets. One coroutine accepts connections and starts another for each; that one reads a
 * request, has it recorded and matched to a reply, waits out the delay and sends the answer. Tests
 * add routes and read the journal from their own threads, so routes, journal and fallback are
 * shared under one mutex. A route should be added before the request it is meant for, since a
 * request that matches none gets the fallback.
 */
#include "support/fake_tracker.hpp"

#include "base/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace support {

Reply Reply::json(unsigned code, std::string body) {
    return text(code, std::move(body), "application/json");
}

Reply Reply::status(unsigned code, std::string body) {
    return text(code, std::move(body), "text/plain");
}

Reply Reply::text(unsigned code, std::string body, std::string content_type) {
    Reply reply;
    reply.code = code;
    reply.body = std::move(body);
    reply.headers.emplace_back("Content-Type", std::move(content_type));
    return reply;
}

Reply Reply::no_answer() {
    Reply reply;
    reply.kind = Kind::no_answer;
    return reply;
}

Reply Reply::broken_body(unsigned code, std::string partial, std::size_t declared_length) {
    Reply reply = text(code, std::move(partial), "application/json");
    reply.kind = Kind::broken_body;
    // Zero selects the default, so five bytes of partial are declared as seven and the client
    // waits for two that never come.
    reply.declared_length = declared_length != 0 ? declared_length : reply.body.size() + 2;
    return reply;
}

Reply Reply::endless_chunks(unsigned code, std::string content_type, std::string chunk, std::size_t total) {
    // In chunked coding a chunk of size zero ends the body, and send_chunked would never get
    // nearer to its total with an empty one.
    if (chunk.empty()) {
        throw std::invalid_argument("a chunked reply needs a non-empty chunk");
    }
    Reply reply = text(code, std::move(chunk), std::move(content_type));
    reply.kind = Kind::chunked;
    reply.declared_length = total;
    return reply;
}

Reply& Reply::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Reply& Reply::after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
}

Reply& Reply::closing() {
    close = true;
    return *this;
}

std::optional<std::string> Recorded::header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
        if (base::text::equals_ignore_ascii_case(field, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::string Recorded::path() const {
    // Without a question mark find gives npos, and substr then returns the whole target.
    return target.substr(0, target.find('?'));
}

namespace {

// Holds either a list of replies or a responder. If the responder is empty, replies must not be,
// because record_and_pick subtracts one from its size; sequence refuses an empty list for that
// reason.
struct Route {
    std::string method;
    std::string pattern;
    Match match = Match::exact;
    std::vector<Reply> replies;
    FakeTracker::Responder responder;
    std::size_t next = 0;

    bool matches(const Recorded& request) const {
        if (request.method != method) {
            return false;
        }
        switch (match) {
        case Match::exact:
            return request.target == pattern;
        case Match::path:
            return request.path() == pattern;
        case Match::prefix:
            return request.target.starts_with(pattern);
        }
        return false;
    }
};

// The length is used only if the reply is not chunked and has no Content-Length field of its own,
// whatever its case. That lets a test declare a length that differs from the body.
std::string head_of(const Reply& reply, std::size_t length) {
    const auto reason = http::obsolete_reason(http::int_to_status(reply.code));
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.code, std::string_view(reason.data(), reason.size()));
    bool has_length = false;
    for (const auto& [name, value] : reply.headers) {
        has_length = has_length || base::text::equals_ignore_ascii_case(name, "Content-Length");
        head += fmt::format("{}: {}\r\n", name, value);
    }
    if (reply.kind == Reply::Kind::chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else if (!has_length) {
        head += fmt::format("Content-Length: {}\r\n", length);
    }
    if (reply.close) {
        head += "Connection: close\r\n";
    }
    head += "\r\n";
    return head;
}

}  // namespace

struct FakeTracker::Impl {
    // Port 0 lets the system pick a free port, which is read back below. The accept loop is
    // spawned before the thread starts, since run returns at once when there is no work. The
    // thread comes last, when the members it uses are initialized.
    Impl() : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        port = acceptor.local_endpoint().port();
        asio::co_spawn(io, accept_loop(), asio::detached);
        thread = std::thread([this] { io.run(); });
    }

    // Stopping makes run return even while connections are open or a reply is endless. The join
    // must follow, so that no coroutine runs while the members are destroyed.
    ~Impl() {
        io.stop();
        thread.join();
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            // Atomic because tests read it from other threads, whereas next_connection is touched
            // on the server thread alone.
            ++accepted;
            asio::co_spawn(io, serve(std::move(socket), next_connection++), asio::detached);
        }
    }

    // Handles the requests of one connection in turn. The coroutine owns the socket, so returning
    // closes it.
    asio::awaitable<void> serve(tcp::socket socket, std::uint64_t connection) {
        // Lives as long as the connection: a read may take in the start of the next request, which
        // would be lost with a buffer per request. The parser is made anew because it can parse
        // one message only.
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            // Raises the limit to 1 GiB; Beast's default for requests is 1 MiB, beyond which the
            // read would fail.
            parser.body_limit(std::uint64_t{1} << 30);
            error_code ec;
            co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            // Also the normal end, when the client closes the connection between requests.
            if (ec) {
                co_return;
            }
            const auto& message = parser.get();
            Recorded request;
            request.method = std::string(message.method_string());
            request.target = std::string(message.target());
            for (const auto& field : message) {
                request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            }
            request.body = message.body();
            request.connection = connection;
            const bool keep_alive = message.keep_alive();

            // Recorded before the delay, so a request shows up in the journal even if the client
            // gives up waiting.
            const Reply reply = record_and_pick(request);
            if (reply.delay.count() > 0) {
                // A timer suspends this coroutine only; sleeping would block the single thread and
                // with it the other connections.
                asio::steady_timer timer(io, reply.delay);
                co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            if (reply.kind == Reply::Kind::no_answer) {
                socket.shutdown(tcp::socket::shutdown_both, ec);
                co_return;
            }
            if (reply.kind == Reply::Kind::chunked) {
                co_await send_chunked(socket, reply);
                socket.shutdown(tcp::socket::shutdown_both, ec);
                co_return;
            }
            const bool broken = reply.kind == Reply::Kind::broken_body;
            // The buffer passed to the write does not own its bytes, so this string has to live
            // until the write is done.
            std::string bytes = head_of(reply, broken ? reply.declared_length : reply.body.size()) + reply.body;
            co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
            // A broken body must end in a close, or the client would go on waiting for the bytes
            // that were declared.
            if (ec || broken || reply.close || !keep_alive) {
                socket.shutdown(tcp::socket::shutdown_both, ec);
                co_return;
            }
        }
    }

    asio::awaitable<void> send_chunked(tcp::socket& socket, const Reply& reply) {
        const std::size_t total = reply.declared_length;
        std::string bytes = head_of(reply, 0);
        error_code ec;
        for (std::size_t sent = 0; total == 0 || sent < total;) {
            // The last chunk is cut to fit: a body of 4 bytes and a total of 10 give chunks of 4,
            // 4 and 2. With a total of 0 the loop ends only when a write fails.
            const std::size_t size = total == 0 ? reply.body.size() : std::min(reply.body.size(), total - sent);
            bytes += fmt::format("{:x}\r\n", size);
            bytes.append(reply.body, 0, size);
            bytes += "\r\n";
            sent += size;
            const bool last = total != 0 && sent == total;
            if (last) {
                bytes += "0\r\n\r\n";
            } else if (bytes.size() < (std::size_t{1} << 16)) {
                continue;  // many small chunks to a write, so that the stream is fast
            }
            co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            bytes.clear();
        }
    }

    // Records the request and picks its reply under one lock, so journal order is the order in
    // which replies were chosen.
    Reply record_and_pick(const Recorded& request) {
        Responder responder;
        {
            std::lock_guard lock(mutex);
            journal.push_back(request);
            Route* best = nullptr;
            // Newest first, so that among routes of one kind the latest wins.
            for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
                // The strict comparison keeps the newer of two equal routes, and it relies on
                // Match listing exact, path and prefix in that order. An old exact route still
                // replaces a newer prefix one.
                if (it->matches(request) && (best == nullptr || it->match < best->match)) {
                    best = &*it;
                }
            }
            if (best == nullptr) {
                return fallback;
            }
            if (!best->responder) {
                // With two replies the index runs 0, 1, 1 and so on, while next keeps counting.
                const std::size_t index = std::min(best->next, best->replies.size() - 1);
                ++best->next;
                return best->replies[index];
            }
            // Copied, because once the lock is released another thread may add a route and move
            // the vector's elements.
            responder = best->responder;
        }
        // Called without the lock, so a responder may itself add routes or read the journal. It
        // runs on the server thread, where blocking holds up every connection.
        return responder(request);
    }

    void add(Route route) {
        std::lock_guard lock(mutex);
        routes.push_back(std::move(route));
    }

    // Declared first, so that it exists before the acceptor that uses it and is destroyed after
    // it.
    asio::io_context io;
    tcp::acceptor acceptor;
    // Set before the thread starts and not changed later, so it is read without the lock.
    std::uint16_t port = 0;
    std::uint64_t next_connection = 1;
    std::atomic<std::uint64_t> accepted{0};
    std::thread thread;

    // Guards the routes, the fallback and the journal below.
    mutable std::mutex mutex;
    std::vector<Route> routes;
    Reply fallback = Reply::json(404, R"({"error":"Not Found","error_description":"no scripted reply"})");
    std::vector<Recorded> journal;
};

FakeTracker::FakeTracker() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete, as unique_ptr needs in order to delete it.
FakeTracker::~FakeTracker() = default;

void FakeTracker::on(std::string method, std::string target, Reply reply, Match match) {
    // A single reply is a sequence of one, which repeats for each matching request.
    sequence(std::move(method), std::move(target), {std::move(reply)}, match);
}

void FakeTracker::sequence(std::string method, std::string target, std::vector<Reply> replies, Match match) {
    if (replies.empty()) {
        throw std::invalid_argument("a reply sequence needs at least one reply");
    }
    impl_->add(Route{std::move(method), std::move(target), match, std::move(replies), {}, 0});
}

void FakeTracker::on(std::string method, std::string target, Responder responder, Match match) {
    impl_->add(Route{std::move(method), std::move(target), match, {}, std::move(responder), 0});
}

void FakeTracker::otherwise(Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(reply);
}

std::string FakeTracker::base_url() const {
    return fmt::format("http://127.0.0.1:{}", impl_->port);
}

std::uint64_t FakeTracker::connections() const {
    return impl_->accepted.load();
}

std::uint16_t FakeTracker::port() const {
    return impl_->port;
}

std::vector<Recorded> FakeTracker::journal() const {
    // The result is a copy, so requests that arrive later do not appear in it.
    std::lock_guard lock(impl_->mutex);
    return impl_->journal;
}

std::vector<Recorded> FakeTracker::requests(std::string_view method, std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Recorded> found;
    for (const auto& request : impl_->journal) {
        if (request.method == method && request.path() == path) {
            found.push_back(request);
        }
    }
    return found;
}

void FakeTracker::clear_journal() {
    std::lock_guard lock(impl_->mutex);
    // Routes keep their place in their sequences, and the connection count goes on.
    impl_->journal.clear();
}

}  // namespace support
