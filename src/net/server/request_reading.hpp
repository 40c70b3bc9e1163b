#pragma once
// Reading a request off a connection. The parser is fed from the
// connection's own read buffer in the connection's task, never inside a
// read operation's handler, so that whatever parsing throws (a field it
// cannot store, memory that cannot be had) reaches the connection, which
// answers it, instead of the I/O thread's loop. A head, and a chunked
// body's size lines and trailer, may hold at most `framing_limit` bytes at
// once; what the read buffer holds past its first block, and what a body
// sets aside, is charged to the body budget before it is taken.

#include "net/server/body_budget.hpp"
#include "net/server/body_text.hpp"
#include "net/server/read_buffer.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>

namespace net::server {

/// A head may be this long, and so may a chunked body's framing at once.
inline constexpr std::size_t framing_limit = 64 * 1024;
/// The most a connection's read buffer holds: the framing, and the CRLF
/// that ends the chunk before it, which the parser reads as its start.
inline constexpr std::size_t read_buffer_most = framing_limit + 2;
/// What a connection's read buffer holds without charge: any ordinary head.
inline constexpr std::size_t free_read_buffer = 16 * 1024;
/// What one read may take in.
inline constexpr std::size_t read_size = 16 * 1024;

/// Why a read stopped, besides the parser's and the socket's errors.
enum class ReadError {
    /// The body's next bytes would pass the budget.
    body_over_budget = 1,
    /// The read buffer's next block would pass the budget.
    buffer_over_budget,
};
const boost::system::error_category& read_error_category() noexcept;
inline boost::system::error_code make_error_code(ReadError error) noexcept {
    return {static_cast<int>(error), read_error_category()};
}

}  // namespace net::server

template <>
struct boost::system::is_error_code_enum<net::server::ReadError> : std::true_type {};

namespace net::server {

/// A body as the parser fills it: its text grows as bytes arrive, never
/// past `most`, each step charged to `hold` first.
struct BodyInProgress {
    BodyText text;
    BodyBudget::Hold* hold = nullptr;
    std::size_t most = std::numeric_limits<std::size_t>::max();
};

/// The parser's body type for BodyInProgress.
struct BodyInProgressBody {
    using value_type = BodyInProgress;

    static std::uint64_t size(const value_type& body) { return body.text.size(); }

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>&, boost::system::error_code& error) { error = {}; }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& error) {
            error = {};
            std::size_t taken = 0;
            for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
                 ++it) {
                const boost::asio::const_buffer piece = *it;
                if (!append({static_cast<const char*>(piece.data()), piece.size()}, error)) break;
                taken += piece.size();
            }
            return taken;
        }

        void finish(boost::system::error_code& error) { error = {}; }

    private:
        bool append(std::string_view piece, boost::system::error_code& error);

        value_type& body_;
    };
};

using Parser = boost::beast::http::request_parser<BodyInProgressBody>;

/// One read into the buffer, grown first when little room is left, with
/// `framing` charged for what it then holds past its first block: the
/// socket's error, or a ReadError. Throws std::bad_alloc when memory cannot
/// be had.
boost::asio::awaitable<boost::system::error_code> read_more(boost::beast::tcp_stream& stream, ReadBuffer& buffer,
                                                            BodyBudget::Hold& framing);

/// Reads until the parser has made progress, as Beast's read_some does:
/// success once it has, or the parser's, the socket's or a ReadError.
/// `framing` is charged for the read buffer past its first block. Throws
/// std::bad_alloc when memory cannot be had.
boost::asio::awaitable<boost::system::error_code> read_some(boost::beast::tcp_stream& stream, ReadBuffer& buffer,
                                                            Parser& parser, BodyBudget::Hold& framing);

}  // namespace net::server
