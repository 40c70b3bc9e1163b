#pragma once
// The socket level of the HTTP client: one of libcurl's sockets as the loop
// watches it, and an engine part's table of those watches by libcurl's
// number for the socket.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>

#include <curl/curl.h>

#include <sys/types.h>

#include <exception>
#include <memory>
#include <unordered_map>

namespace net::client {

/// socket(), a duplicate or an epoll registration failed for want of descriptors.
bool is_descriptor_shortage(const boost::system::error_code& error);

// One of curl's sockets as Asio watches it, through a duplicate descriptor
// of its own: the watch is tied to the socket, not to libcurl's number for
// it. libcurl 7.88 closes some sockets itself, without the close callback
// (those of a transfer removed while it connects), and reports
// CURL_POLL_REMOVE only after, when the number may be another socket's. The
// registration with the loop is the duplicate's, which stays ours until the
// watch takes it out of the loop and closes it.
struct SocketWatch {
    /// Throws boost::system::system_error.
    SocketWatch(const boost::asio::any_io_executor& executor, curl_socket_t fd, bool owned);

    /// Whether the number `fd` still names the socket watched.
    bool holds(curl_socket_t fd) const;

    /// Deregisters the socket from the loop, then closes the duplicate; the
    /// waits still armed end aborted.
    void end();

    boost::asio::posix::stream_descriptor descriptor;
    dev_t device = 0;
    ino_t inode = 0;
    /// Opened by the engine for libcurl. A socket libcurl opens itself (the
    /// threaded resolver's pair) is watched from libcurl's first word on it
    /// until its CURL_POLL_REMOVE.
    const bool owned;
    int wanted = 0;
    bool reading = false;
    bool writing = false;
    bool gone = false;
};

// The watches of one engine part, by libcurl's socket number. The engine
// opens every socket of its connections (open_socket) and watches it from
// then until libcurl closes it (close_socket), so that a socket stays
// registered with the loop while its connection idles in the cache; a
// watch whose socket libcurl closed itself is found out by its number's
// socket no longer being the one watched, and ended then. libcurl keeps
// connections in its cache past their transfers, so this lives as long as
// the multi handle.
struct SocketTable {
    explicit SocketTable(boost::asio::any_io_executor executor) : executor(std::move(executor)) {}
    SocketTable(const SocketTable&) = delete;
    SocketTable& operator=(const SocketTable&) = delete;

    /// The watch of the socket `fd` names now, or null.
    std::shared_ptr<SocketWatch> find(curl_socket_t fd);

    /// Watches a socket just opened for libcurl. Throws when the loop refuses it.
    void adopt(curl_socket_t fd);

    /// Watches a socket libcurl opened itself. Throws when the loop refuses it.
    std::shared_ptr<SocketWatch> watch_foreign(curl_socket_t fd);

    /// Ends the socket's watch, then closes it: 0 when the close succeeded,
    /// as libcurl asks.
    int close(curl_socket_t fd);

    void end(curl_socket_t fd);

    using Map = std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>>;

    void end(Map::iterator found);

    boost::asio::any_io_executor executor;
    Map watches;
    /// What ending a watch threw in libcurl's close callback, for the engine
    /// part to fail its transfers with once libcurl returns.
    std::exception_ptr fault;
};

}  // namespace net::client
