/*
 * Moves bytes from the socket through the connection's read buffer into the parser, one read at a
 * time, until the parser's verdict is anything but need_more. Bytes left in the buffer by an
 * earlier read are parsed first, so a request that is already here does not wait on the socket.
 */
#include "net/server/request_reading.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace net::server {

asio::awaitable<error_code> read_more(boost::beast::tcp_stream& stream, ReadBuffer& buffer, HeadCharge& charge) {
    if (buffer.wants_to_grow()) {
        if (!charge.buffer_holds(buffer.next_capacity())) co_return ReadError::head_over_budget;
        buffer.grow();
    }
    // Making room moves the pending bytes to the front, so a view taken from pending() before this
    // call no longer holds.
    const auto space = buffer.space(read_size);
    // Cannot happen while the parser keeps the framing within the buffer.
    if (space.empty()) co_return http::error::buffer_overflow;
    auto [error, got] =
        co_await stream.async_read_some(asio::buffer(space.data(), space.size()), asio::as_tuple(asio::use_awaitable));
    buffer.commit(got);
    co_return error;
}

asio::awaitable<error_code> read_some(boost::beast::tcp_stream& stream, ReadBuffer& buffer, RequestParser& parser,
                                      HeadCharge& charge) {
    if (buffer.size() != 0) {
        if (const auto error = parser.feed(buffer); error != http::error::need_more) co_return error;
    }
    for (;;) {
        const error_code error = co_await read_more(stream, buffer, charge);
        if (error == asio::error::eof) {
            if (!parser.got_bytes()) co_return http::error::end_of_stream;
            // Part of a head, not yet given to the parser.
            if (!parser.got_some()) co_return http::error::partial_message;
            // The head is in but the message is not finished: put_eof reports partial_message for
            // a body cut short of its Content-Length or its last chunk.
            error_code ended;
            parser.put_eof(ended);
            co_return ended;
        }
        if (error) co_return error;
        if (const auto fed = parser.feed(buffer); fed != http::error::need_more) co_return fed;
    }
}

}  // namespace net::server
