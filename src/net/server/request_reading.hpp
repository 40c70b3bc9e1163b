#pragma once
// Reading a request off a connection. The parser is fed from the
// connection's own read buffer in the connection's task, never inside a
// read operation's handler, so that whatever parsing throws (memory that
// cannot be had) reaches the connection, which answers it, instead of the
// I/O thread's loop. What the read buffer holds past its free part is
// charged to the head's charge before it is taken.

#include "net/server/head_charge.hpp"
#include "net/server/read_buffer.hpp"
#include "net/server/request_parser.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>

namespace net::server {

/// What one read may take in.
inline constexpr std::size_t read_size = 16 * 1024;

/// One read into the buffer, grown first when little room is left, with
/// `charge` charged for what it then holds: the socket's error, or a
/// ReadError. Throws std::bad_alloc when memory cannot be had.
boost::asio::awaitable<boost::system::error_code> read_more(boost::beast::tcp_stream& stream, ReadBuffer& buffer,
                                                            HeadCharge& charge);

/// Reads until the parser has made progress, as Beast's read_some does:
/// success once it has, or the parser's, the socket's or a ReadError.
/// `charge` is charged for the read buffer. Throws std::bad_alloc when
/// memory cannot be had.
boost::asio::awaitable<boost::system::error_code> read_some(boost::beast::tcp_stream& stream, ReadBuffer& buffer,
                                                            RequestParser& parser, HeadCharge& charge);

}  // namespace net::server
