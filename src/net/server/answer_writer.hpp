#pragma once
// Writing an answer to a connection: its bytes made whole, then written
// with a bound on a write that makes no progress.

#include "net/server/http.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace net::server {

/// The status line's reason text of a status ("Not Found").
std::string_view reason_phrase(std::uint16_t status);

/// The bytes of an HTTP/1.1 answer: status line, headers, Content-Length,
/// the body unless `head`. A streamed answer's head says it is chunked, or
/// when not `chunked` (for an HTTP/1.0 client) says nothing of its length,
/// which the connection's end marks. A header holding CR, LF or NUL would
/// split the answer: it is a programming error, logged, and the answer
/// becomes a 500.
std::string serialize(const Response& response, bool head, bool close, bool chunked = true);

/// Writes all of `bytes`. A write that makes no progress for `limit`, as to
/// a client that reads nothing, fails with a timeout and closes the stream,
/// so that such a client cannot hold its connection. The stream is left
/// without a time limit, as answers and event streams wait between writes.
boost::asio::awaitable<boost::system::error_code> write_all(boost::beast::tcp_stream& stream, std::string_view bytes,
                                                            std::chrono::milliseconds limit);

}  // namespace net::server
