#pragma once
// The HTTP/1.1 listener: one task per connection, keep-alive, every answer
// sent in one write, a request's body read only when its route asks for it
// (see Router), a check of each head's target, framing and host before it
// is routed, time limits and a pace on reading a request, a limit on a
// write that makes no progress, one bound on the body bytes held in memory
// over all connections, a bound on the connections open at once, and a
// graceful stop that lets requests in progress finish while idle
// connections are closed.
//
//   net::server::Server server([&runtime] { return runtime.executor(); }, std::move(router));
//   server.listen("127.0.0.1:0");
//   server.start();
//   ... co_await server.shutdown();

#include "net/server/router.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace net::server {

struct ServerOptions {
    /// The most body the connection reads at all, whatever a route's
    /// body-limit layer allows.
    std::size_t max_body = 64u * 1024 * 1024;
    /// The most bytes of request bodies held in memory at once over every
    /// connection, counted as they arrive; bodies of callers that no layer
    /// has checked hold at most a share of it (see BodyBudget). A body that
    /// would pass it is read no further: it is answered 503 with
    /// Retry-After, and the connection closes. So is a declared length
    /// larger than the room left, from its head.
    std::size_t max_body_memory = 256u * 1024 * 1024;
    /// After answering a request whose body was left unread, the connection
    /// stays this long, or until the client closes, so that the client reads
    /// the answer; what it still sends is dropped up to `linger_bytes`.
    std::chrono::milliseconds linger_time = std::chrono::seconds(3);
    std::size_t linger_bytes = 4u * 1024 * 1024;
    /// Connections open at once; past it a new connection is closed at once.
    std::size_t max_connections = 4096;
    /// A request head must have arrived this long after the connection
    /// opened, or after the first byte of a later request.
    std::chrono::milliseconds head_timeout = std::chrono::seconds(30);
    /// A request body may go this long without a byte.
    std::chrono::milliseconds body_timeout = std::chrono::seconds(30);
    /// And it must keep a pace: arrive within `body_time` of its start plus
    /// one second for every `body_min_rate` bytes received so far, and
    /// within `body_time_limit` of its head whatever its pace (a route's
    /// body-time layer may set another). A body that falls behind, or
    /// pauses too long, is answered 408 and the connection closes.
    std::chrono::milliseconds body_time = std::chrono::seconds(20);
    std::size_t body_min_rate = 500;
    std::chrono::milliseconds body_time_limit = std::chrono::seconds(60);
    /// A write of an answer that makes no progress for this long, as when
    /// the client reads nothing, ends the connection.
    std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
    /// A kept-alive connection may wait this long for its next request.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(75);
    /// Runs a job on a thread that serves no connection (the blocking pool):
    /// the heap's free pages are handed back there once a burst of large
    /// request heads is over. None: they are not handed back.
    std::function<void(std::move_only_function<void()>)> background;
};

/// What a shutdown whose drain runs out does before it closes the
/// connections still open: `end_work` ends the work their requests wait
/// for, so that they are answered, and they get `grace` to be written and
/// go.
struct WindDown {
    std::function<void()> end_work;
    std::chrono::milliseconds grace{0};
};

/// Where each accepted connection's work runs: called once per connection,
/// so that connections can spread over several loops.
using ConnectionExecutors = std::function<boost::asio::any_io_executor()>;

class Server {
public:
    /// Every connection on `executor`.
    Server(boost::asio::any_io_executor executor, Router router, ServerOptions options = {});
    /// The acceptor on the first executor `executors` gives, each connection on the next.
    Server(ConnectionExecutors executors, Router router, ServerOptions options = {});
    /// Stops accepting and closes every connection at once.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Binds "host:port" ("[::1]:8080" for IPv6; port 0 picks a free one),
    /// trying each address the host resolves to in turn. Throws base::Error
    /// with the resolver's reason, "could not resolve to any address", or the
    /// last address's bind error.
    void listen(std::string_view address);
    /// The bound port.
    std::uint16_t port() const;
    /// Starts accepting connections.
    void start();
    /// Stops accepting, closes idle connections, tells the streams being
    /// written to stop, and completes once the requests in progress have been
    /// answered, or, past `drain_limit`, once `wind_down` has ended their work
    /// and the rest have been closed.
    boost::asio::awaitable<void> shutdown(std::chrono::milliseconds drain_limit = std::chrono::milliseconds::max(),
                                          WindDown wind_down = {});

private:
    struct State;
    std::shared_ptr<State> state_;
};

/// The status line's reason text of a status ("Not Found").
std::string_view reason_phrase(std::uint16_t status);

/// The bytes of an HTTP/1.1 answer: status line, headers, Content-Length,
/// the body unless `head`. A streamed answer's head says it is chunked, or
/// when not `chunked` (for an HTTP/1.0 client) says nothing of its length,
/// which the connection's end marks. A header holding CR, LF or NUL would
/// split the answer: it is a programming error, logged, and the answer
/// becomes a 500.
std::string serialize(const Response& response, bool head, bool close, bool chunked = true);

}  // namespace net::server
