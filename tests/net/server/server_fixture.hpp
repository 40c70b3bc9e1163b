/*
 * Puts a real server on a loopback port and talks to it over a blocking socket, so a test decides
 * exactly which bytes go out and in which pieces. Running is already listening when its
 * constructor returns, and Client connects to the port it reports. The reading helpers all take
 * bytes off the same socket, so what one has read the next no longer sees.
 */
#pragma once
// A server on a runtime of its own, and a raw client for it: the fixture of
// the listener's tests.

#include "net/runtime.hpp"
#include "net/server/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <poll.h>

namespace net::server::testing {

namespace asio = boost::asio;

// The runtime is declared before the server and so outlives it; the destructor still ends the
// server first by name.
struct Running {
    net::Runtime runtime{{.io_threads = 2, .blocking_threads = 2}};
    std::unique_ptr<net::server::Server> server;

    explicit Running(net::server::Router router, net::server::ServerOptions options = {}) {
        server = std::make_unique<net::server::Server>(runtime.executor(), std::move(router), options);
        // Port 0 lets the system pick a free port, which port() then reports.
        server->listen("127.0.0.1:0");
        server->start();
    }
    ~Running() { server.reset(); }
    std::uint16_t port() const { return server->port(); }
};

struct Client {
    asio::io_context io;
    asio::ip::tcp::socket socket{io};

    explicit Client(std::uint16_t port) { socket.connect({asio::ip::make_address("127.0.0.1"), port}); }

    void send(std::string_view bytes) { asio::write(socket, asio::buffer(bytes)); }

    /// What arrives until the server closes, or none when it is still open
    /// after `wait`.
    std::optional<std::string> until_closed(std::chrono::milliseconds wait) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd{socket.native_handle(), POLLIN, 0};
            // A negative timeout would make poll wait without end, hence the check of `left`
            // first. Bytes read before the time ran out are dropped with the none.
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) == 0) return std::nullopt;
            std::array<char, 4096> buffer{};
            boost::system::error_code error;
            const std::size_t n = socket.read_some(asio::buffer(buffer), error);
            // Any error counts as the close, a reset as much as an orderly end.
            if (error) return got;
            got.append(buffer.data(), n);
        }
    }

    /// Whether something arrives (or the server closes) within `wait`.
    bool readable(std::chrono::milliseconds wait) {
        pollfd fd{socket.native_handle(), POLLIN, 0};
        return ::poll(&fd, 1, static_cast<int>(wait.count())) > 0;
    }

    /// One keep-alive exchange: the answer's bytes, read up to its body.
    std::string exchange(std::string_view request) {
        send(request);
        std::string got;
        // Fits only an answer whose body starts with "hello"; a close before that throws from
        // read_some.
        while (got.find("\r\n\r\nhello") == std::string::npos) {
            std::array<char, 4096> buffer{};
            got.append(buffer.data(), socket.read_some(asio::buffer(buffer)));
        }
        return got;
    }
};

inline const net::server::ServerOptions quick_linger{.linger_time = std::chrono::milliseconds(300)};

// Each field in `headers` brings its own CRLF, since the format adds just the empty line that ends
// the head.
inline std::string post_head(std::string_view path, std::string_view headers) {
    return fmt::format("POST {} HTTP/1.1\r\nHost: x\r\n{}\r\n", path, headers);
}

inline std::size_t status_lines(std::string_view bytes) {
    std::size_t count = 0;
    for (auto at = bytes.find("HTTP/1.1 "); at != std::string_view::npos; at = bytes.find("HTTP/1.1 ", at + 1)) ++count;
    return count;
}

inline std::string read_some(Client& client) {
    std::array<char, 4096> buffer{};
    return std::string(buffer.data(), client.socket.read_some(asio::buffer(buffer)));
}

inline void expect_no_room(Client& client) {
    // A fatal assertion returns from this helper alone, and the calling test goes on.
    const auto got = client.until_closed(std::chrono::seconds(5));
    ASSERT_TRUE(got.has_value()) << "still open";
    EXPECT_TRUE(got->starts_with("HTTP/1.1 503 ")) << *got;
    EXPECT_NE(got->find("\r\nRetry-After: 5\r\n"), std::string::npos) << *got;
    EXPECT_NE(got->find("connection: close\r\n"), std::string::npos) << *got;
}

inline void expect_answer(Client& client, std::string_view body) {
    std::string got;
    while (!got.ends_with(fmt::format("\r\n\r\n{}", body))) got += read_some(client);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got;
}

}  // namespace net::server::testing
