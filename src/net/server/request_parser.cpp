#include "net/server/request_parser.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <cstring>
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
            case ReadError::head_over_budget:
                return "the head would pass the memory kept for request bodies";
        }
        return "unknown read error";
    }
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether a line of `lines` starts with a space or tab.
bool has_folded_line(std::string_view lines) {
    for (auto at = lines.find('\n'); at != std::string_view::npos && at + 1 < lines.size();
         at = lines.find('\n', at + 1)) {
        if (is_blank(lines[at + 1])) return true;
    }
    return false;
}

// Whether the framing a chunked body's parser waits on is the last chunk's
// line and the trailer after it, rather than another chunk's size line.
bool is_trailer(std::string_view framing) {
    if (framing.starts_with("\r\n")) framing.remove_prefix(2);
    const auto digits = framing.find_first_not_of('0');
    return digits != 0 && digits != std::string_view::npos && (framing[digits] == ';' || framing[digits] == '\r');
}

}  // namespace

const boost::system::error_category& read_error_category() noexcept {
    static const ReadErrorCategory category;
    return category;
}

void RequestParser::HeadLines::look(std::string_view bytes, std::size_t at, std::size_t most) {
    const std::size_t until = std::min(at + bytes.size(), most);
    while (end == 0 && !folded && seen < until) {
        const char* here = bytes.data() + (seen - at);
        if (seen == line_start) {
            line_first = *here;
            // A field line that starts with white space folds onto the one before.
            if (line_start > skipped && is_blank(line_first)) {
                folded = true;
                return;
            }
            // Every line before this one is whole, and this byte shows the
            // last of them is not folded.
            if (line_start > skipped) ready = line_start + 1;
        }
        const auto* found = static_cast<const char*>(std::memchr(here, '\n', until - seen));
        if (found == nullptr) {
            seen = until;
            return;
        }
        seen += static_cast<std::size_t>(found - here) + 1;
        // The empty line ends the head; a bare LF too, which the parser
        // refuses. Before the request line, empty lines (bare LFs too) are
        // skipped, as RFC 9112 asks of a server (section 2.2).
        const std::size_t length = seen - line_start;
        if (length == 1 || (length == 2 && line_first == '\r')) {
            if (line_start == skipped) {
                skipped = seen;
            } else {
                end = seen;
                ready = end;
            }
        }
        line_start = seen;
    }
}

error_code RequestParser::feed(ReadBuffer& buffer) { return is_header_done() ? feed_body(buffer) : feed_head(buffer); }

error_code RequestParser::feed_head(ReadBuffer& buffer) {
    const std::string_view pending = buffer.pending();
    head_.look(pending, head_taken_, framing_limit);
    if (head_.folded) return http::error::bad_obs_fold;
    // Empty lines before the request line are taken without the parser,
    // which would refuse them.
    if (head_.skipped > head_taken_) {
        buffer.consume(head_.skipped - head_taken_);
        head_taken_ = head_.skipped;
    }
    // The parser gets whole lines only: given a part of one, it would wait
    // for the head's end before it read another line, and a bad line's
    // verdict would depend on where the reads fell.
    if (head_.ready > head_taken_) {
        error_code error;
        const std::size_t used = put(asio::buffer(buffer.pending().data(), head_.ready - head_taken_), error);
        buffer.consume(used);
        head_taken_ += used;
        if (error != http::error::need_more) return error;
    }
    if (head_.end == 0 && head_.seen >= framing_limit) return http::error::header_limit;
    return http::error::need_more;
}

// Hands the parser what is pending, a head's worth at most, so that the
// parts it keeps whole until they end (a chunk's size line, the trailer)
// can never be longer: a trailer that would is a head too large, a chunk
// line malformed.
error_code RequestParser::feed_body(ReadBuffer& buffer) {
    const auto offered = buffer.pending().substr(0, read_buffer_most);
    error_code error;
    trailer_ = nullptr;
    const std::size_t used = put(asio::buffer(offered.data(), offered.size()), error);
    // The trailer is parsed whole, in the call that reads the last chunk's line.
    if (!error && trailer_ != nullptr &&
        has_folded_line({trailer_, static_cast<std::size_t>(offered.data() + used - trailer_)})) {
        error = http::error::bad_obs_fold;
    }
    trailer_ = nullptr;
    buffer.consume(used);
    if (error == http::error::need_more && buffer.size() >= read_buffer_most) {
        return is_trailer(buffer.pending()) ? http::error::header_limit : http::error::bad_chunk;
    }
    return error;
}

std::size_t RequestParser::append(std::string_view piece, error_code& error) {
    error = {};
    auto& text = body_.text;
    const std::size_t bytes = text.size() + piece.size();
    if (bytes > text.capacity()) {
        // The budget first: memory is set aside only once it is granted.
        const std::size_t planned = text.planned_capacity(bytes, body_.most);
        if (body_.hold != nullptr && !body_.hold->grow_to(planned)) {
            error = ReadError::body_over_budget;
            return 0;
        }
        text.reserve(planned);
    }
    text.append(piece);
    return piece.size();
}

std::size_t RequestParser::request_line_held() const {
    return request_.method.capacity() + request_.target.capacity() + request_.path.capacity() +
           (request_.query ? request_.query->capacity() : 0);
}

void RequestParser::on_request_impl(http::verb method, boost::beast::string_view method_text,
                                    boost::beast::string_view target, int version, error_code& error) {
    error = {};
    method_ = method;
    version_ = static_cast<unsigned>(version);
    // The target is kept whole and as its path and query, which together
    // are at most one byte longer than it.
    if (!charge_.request_holds(method_text.size() + 2 * target.size() + 1)) {
        error = ReadError::head_over_budget;
        return;
    }
    request_.method = std::string(method_text);
    set_target(request_, std::string(target));
    // The whole head is in by now: the fields' text is at most what follows
    // the request line, so it takes one block of about that at once.
    const std::size_t fields_text =
        head_.end - std::min(head_.end, head_.skipped + method_text.size() + target.size());
    if (!charge_.request_holds(request_line_held() + request_.headers.held_with(fields_text, 0))) {
        error = ReadError::head_over_budget;
        return;
    }
    request_.headers.reserve_text(fields_text);
}

void RequestParser::on_response_impl(int, boost::beast::string_view, int, error_code& error) { error = {}; }

void RequestParser::on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value,
                                  error_code& error) {
    error = {};
    // A trailer's fields are not the request's: its head has been handled.
    if (is_header_done()) return;
    if (!charge_.request_holds(request_line_held() + request_.headers.held_with(name.size(), value.size()))) {
        error = ReadError::head_over_budget;
        return;
    }
    request_.headers.add(name, value);
}

void RequestParser::on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions, error_code& error) {
    error = {};
    // The last chunk's line: the trailer follows its extensions.
    if (size == 0) trailer_ = extensions.data() + extensions.size();
}

}  // namespace net::server
