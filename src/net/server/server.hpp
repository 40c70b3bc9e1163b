#pragma once
// The HTTP/1.1 listener: one task per connection (connection.hpp), a bound
// on the connections open at once, one bound on the body bytes held in
// memory over all connections, and a graceful stop that lets requests in
// progress finish while idle connections are closed.
//
//   net::server::Server server([&runtime] { return runtime.executor(); }, std::move(router));
//   server.listen("127.0.0.1:0");
//   server.start();
//   ... co_await server.shutdown();

#include "net/server/router.hpp"
#include "net/server/server_options.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace net::server {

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

}  // namespace net::server
