#pragma once
// The asynchronous HTTP client: libcurl's multi-socket engine driven by Asio,
// so any number of requests run at once without holding a thread. One
// HttpEngine is one connection cache, meant to be the only one of its
// process; HttpClients are cheap handles on it, and their requests reuse its
// connections.
//
//   net::HttpEngine engine(runtime.executor());
//   net::HttpClient http(engine, {.timeout = 10s});
//   auto response = co_await http.send({net::Method::get, url, {}, {}});
//
// The engine sends exactly the headers the caller gives plus the transport
// ones (Host, Content-Length): no User-Agent, Accept, Expect or
// Accept-Encoding of its own. Targets go out exactly as written. Only http
// and https are spoken; TLS peers are verified against the system store.

#include "base/error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

enum class Method { get, post, delete_ };

/// "GET", "POST" or "DELETE".
std::string_view method_name(Method method);

struct Header {
    std::string name;
    std::string value;
    /// A credential: never shown in debug output or error texts.
    bool sensitive = false;
};

enum class Redirects {
    /// A 3xx answer is handed back as it is (the default).
    none,
    /// A GET answered 301, 302, 303, 307 or 308 follows Location when it
    /// names the same origin (scheme, host and port), with the same headers;
    /// anything else, https to http included, is handed back.
    same_origin_get,
};

struct Request {
    Method method = Method::get;
    /// The full URL; its path and query are sent byte for byte.
    std::string url;
    /// Sent in this order. An empty value is sent as an empty header.
    std::vector<Header> headers;
    /// Sent with a Content-Length when the method is not GET.
    std::string body;
    Redirects redirects = Redirects::none;
    /// A body held in memory (Response::body) longer than this fails the
    /// request with BodyError as soon as the limit is passed.
    std::size_t max_body = std::numeric_limits<std::size_t>::max();
    /// When set, a 2xx answer's body goes here as it arrives instead of into
    /// Response::body (no limit applies); other answers' bodies stay in memory.
    /// What it throws ends the request and reaches the caller as it is.
    std::function<void(std::string_view bytes)> sink;
    /// When set, called on the engine's loop as the request is about to go
    /// out on its connection (connected, TLS done): from then on the peer
    /// may act on it. Again for each redirect followed. What it throws
    /// stops the request before it goes out, as a NoAnswerError.
    std::function<void()> on_sent;
    /// When set, told before the memory of a body held in Response::body
    /// grows, by how much (the room it grows by as it doubles, not only the
    /// bytes that came), so that the caller can hold it to a bound. What it
    /// throws ends the request and reaches the caller as it is.
    std::function<void(std::size_t bytes)> hold;
};

struct Response {
    std::uint16_t status = 0;
    /// The answer's header fields in order, values without surrounding
    /// white space; only those of the final answer (no 1xx, no trailers).
    std::vector<Header> headers;
    std::string body;
    /// Bytes handed to Request::sink.
    std::uint64_t streamed = 0;
    /// The URL that gave this answer (differs from the request's after a redirect).
    std::string url;

    /// The first value of the header `name`, compared without ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
};

/// A request that failed; the text is the failure's description. Callers
/// branch on the two subclasses.
class HttpError : public base::Error {
public:
    HttpError(std::string message, bool timed_out);
    /// The whole-request time-out ran out.
    bool timed_out() const { return timed_out_; }

private:
    bool timed_out_;
};

/// No answer: the request was refused before sending (bad URL, scheme or
/// header), the connection or the sending failed, the peer closed without
/// answering, or the time-out ran out before the status line. A request is
/// never sent twice: a reused connection that closes without an answer ends
/// here too, since the peer may have acted on it.
class NoAnswerError : public HttpError {
public:
    using HttpError::HttpError;
};

/// No answer because the engine's peer policy (EngineOptions) refused every
/// address of the host: nothing was sent, and trying again changes nothing.
class RefusedPeerError : public NoAnswerError {
public:
    using NoAnswerError::NoAnswerError;
};

/// The status line and header fields arrived, but the body did not come
/// whole (the peer broke off, the time-out ran out, a decoding failed).
class BodyError : public HttpError {
public:
    BodyError(std::string message, bool timed_out, std::uint16_t status, std::vector<Header> headers,
              std::uint64_t streamed = 0);
    std::uint16_t status() const { return status_; }
    /// The answer's header fields, as in Response::headers.
    const std::vector<Header>& headers() const { return headers_; }
    /// Bytes already handed to Request::sink before the failure.
    std::uint64_t streamed() const { return streamed_; }

private:
    std::uint16_t status_;
    std::vector<Header> headers_;
    std::uint64_t streamed_;
};

/// The request could not have the memory its answer needed as it came in
/// (its body or header fields held in memory, the engine's watch of its
/// sockets): it ends, and the engine goes on.
class NoMemoryError : public HttpError {
public:
    using HttpError::HttpError;
};

class HttpClient;

/// Descriptors one open connection of an engine holds: libcurl's socket and
/// the duplicate its watch registers with the loop.
inline constexpr std::size_t descriptors_per_connection = 2;
/// The most descriptors one request holds at once, its connection's
/// included: two connections while a host's second address family is tried
/// beside the first, or, while a host name resolves, the resolver's socket
/// pair, the watch's duplicate of its end and the resolver's own file or
/// DNS socket.
inline constexpr std::size_t descriptors_per_request = 2 * descriptors_per_connection;
/// Descriptors each part of an engine holds for itself, from its first
/// request on: libcurl's wake-up socket pair.
inline constexpr std::size_t descriptors_per_engine_part = 2;
/// The most idle connections an engine keeps (EngineOptions::idle_connections).
inline constexpr std::size_t max_idle_connections = 256;

/// The curl multi handle, its connection cache and the sockets and timer it
/// drives. A copy is a handle on the same engine. libcurl is set up at the
/// first request, so an engine that never sends costs nothing. The engine
/// closes when its last handle and the last client made from it are gone:
/// requests still in flight then end with boost::asio::error::operation_aborted.
struct EngineOptions {
    /// Refuse to connect to a loopback, link-local or private address
    /// (is_internal_address): a RefusedPeerError. The check runs on each
    /// address about to be connected, after name resolution, so a name that
    /// resolves elsewhere later cannot slip past; and since it holds for the
    /// whole engine, no connection in its cache escaped it.
    bool public_peers_only = false;
    /// Idle connections kept for reuse, shared out over the engine's parts;
    /// each part keeps at least one. At most max_idle_connections.
    std::size_t idle_connections = max_idle_connections;
};

class HttpEngine {
public:
    /// The engine's work runs on `executor`, one step at a time. Bound to the
    /// executor of the coroutine that awaits the requests (a single-threaded
    /// loop), a request costs no hand-off between threads.
    explicit HttpEngine(boost::asio::any_io_executor executor, EngineOptions options = {});
    /// One part of the engine (multi handle, connection cache) on each of
    /// `loops` (Runtime::io_executors()): a request goes through the part on
    /// the loop that awaits it, or the first when it is awaited elsewhere.
    HttpEngine(std::vector<boost::asio::any_io_executor> loops, EngineOptions options = {});

private:
    friend class HttpClient;
    struct Part;
    struct Lease;
    std::shared_ptr<Lease> lease_;
};

/// A cheap, copyable handle for sending requests through an engine.
class HttpClient {
public:
    struct Options {
        /// Each request, from connecting until the last body byte; redirects
        /// followed by the engine share one budget.
        std::chrono::milliseconds timeout{10'000};
    };

    explicit HttpClient(HttpEngine engine);
    HttpClient(HttpEngine engine, Options options);

    /// Sends `request` and returns the answer, whatever its status. Fails
    /// with NoAnswerError or BodyError; NoAnswerError too when libcurl
    /// cannot be initialised; NoMemoryError when memory runs out as the
    /// answer comes in. May be called from any thread and any number
    /// of times at once; a cancelled await abandons the transfer and fails
    /// with boost::system::system_error (operation_aborted).
    boost::asio::awaitable<Response> send(Request request) const;

private:
    std::shared_ptr<HttpEngine::Lease> lease_;
    Options options_;
};

/// True when both URLs have the same scheme, host and port (default ports
/// filled in), compared without ASCII case. False when either does not parse.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace net
