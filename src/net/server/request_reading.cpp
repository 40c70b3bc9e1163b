#include "net/server/request_reading.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>

#include <stdexcept>
#include <string>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace net::server {
namespace {

class ReadErrorCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "net.server.read"; }
    std::string message(int value) const override {
        switch (static_cast<ReadError>(value)) {
            case ReadError::body_over_budget:
                return "the body would pass the memory kept for request bodies";
            case ReadError::buffer_over_budget:
                return "the head would pass the memory kept for request bodies";
        }
        return "unknown read error";
    }
};

// Less room than this and the buffer grows before the next read.
constexpr std::size_t least_read = 512;

// Whether the framing a chunked body's parser waits on is the last chunk's
// line and the trailer after it, rather than another chunk's size line.
bool is_trailer(std::string_view framing) {
    if (framing.starts_with("\r\n")) framing.remove_prefix(2);
    const auto digits = framing.find_first_not_of('0');
    return digits != 0 && digits != std::string_view::npos && (framing[digits] == ';' || framing[digits] == '\r');
}

// Hands the parser what is pending, a head's worth at most, so that the
// parts it keeps whole until they end (a head, a chunk's size line, the
// trailer) can never be longer: a trailer that would is a head too large,
// a chunk line malformed. So is a trailer field too long for the parser to
// store.
error_code feed(Parser& parser, ReadBuffer& buffer) {
    const auto offered = buffer.pending().substr(0, read_buffer_most);
    error_code error;
    std::size_t used = 0;
    try {
        used = parser.put(asio::buffer(offered.data(), offered.size()), error);
    } catch (const std::length_error&) {
        return http::error::header_limit;
    }
    buffer.consume(used);
    if (error == http::error::need_more && buffer.size() >= read_buffer_most) {
        return is_trailer(buffer.pending()) ? http::error::header_limit : http::error::bad_chunk;
    }
    return error;
}

}  // namespace

const boost::system::error_category& read_error_category() noexcept {
    static const ReadErrorCategory category;
    return category;
}

bool BodyInProgressBody::reader::append(std::string_view piece, error_code& error) {
    auto& text = body_.text;
    const std::size_t bytes = text.size() + piece.size();
    if (bytes > text.capacity()) {
        // The budget first: memory is set aside only once it is granted.
        const std::size_t planned = text.planned_capacity(bytes, body_.most);
        if (body_.hold != nullptr && !body_.hold->grow_to(planned)) {
            error = ReadError::body_over_budget;
            return false;
        }
        text.reserve(planned);
    }
    text.append(piece);
    return true;
}

asio::awaitable<error_code> read_more(boost::beast::tcp_stream& stream, ReadBuffer& buffer,
                                      BodyBudget::Hold& framing) {
    if (buffer.room() < least_read && buffer.next_capacity() > buffer.capacity()) {
        const std::size_t next = buffer.next_capacity();
        if (!framing.grow_to(next > free_read_buffer ? next - free_read_buffer : 0)) {
            co_return ReadError::buffer_over_budget;
        }
        buffer.grow();
    }
    const auto space = buffer.space(read_size);
    // Cannot happen while feed() keeps the framing within the buffer.
    if (space.empty()) co_return http::error::buffer_overflow;
    auto [error, got] =
        co_await stream.async_read_some(asio::buffer(space.data(), space.size()), asio::as_tuple(asio::use_awaitable));
    buffer.commit(got);
    co_return error;
}

asio::awaitable<error_code> read_some(boost::beast::tcp_stream& stream, ReadBuffer& buffer, Parser& parser,
                                      BodyBudget::Hold& framing) {
    if (buffer.size() != 0) {
        if (const auto error = feed(parser, buffer); error != http::error::need_more) co_return error;
    }
    for (;;) {
        const error_code error = co_await read_more(stream, buffer, framing);
        if (error == asio::error::eof) {
            if (!parser.got_some()) co_return http::error::end_of_stream;
            error_code ended;
            parser.put_eof(ended);
            co_return ended;
        }
        if (error) co_return error;
        if (const auto fed = feed(parser, buffer); fed != http::error::need_more) co_return fed;
    }
}

}  // namespace net::server
