#pragma once
// One request read off a connection's bytes: its head straight into a
// Request (method, target, header fields), its body into a text that grows
// as its bytes arrive, each step charged to the body budget first (the
// head's copy to its HeadCharge, the body to its hold). Beast
// parses; this decides what it is given, so that a head gets the same
// verdict however its bytes arrive:
// - A head (request line through the empty line) may hold `framing_limit`
//   bytes, counted over the whole head, not per read, with the empty lines
//   before it, which are skipped.
// - The parser is given the head a whole line at a time, so that it checks
//   each line as soon as the line is complete, whatever follows.
// - A line that starts with a space or tab (obsolete line folding) in the
//   head or the trailer is refused: a front that took it for a field of its
//   own would frame the request otherwise.

#include "net/server/body_budget.hpp"
#include "net/server/body_text.hpp"
#include "net/server/head_charge.hpp"
#include "net/server/http.hpp"
#include "net/server/read_buffer.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

namespace net::server {

/// A head may be this long, and so may a chunked body's framing at once.
inline constexpr std::size_t framing_limit = 64 * 1024;
/// The most a connection's read buffer holds: the framing, and the CRLF
/// that ends the chunk before it, which the parser reads as its start.
inline constexpr std::size_t read_buffer_most = framing_limit + 2;

/// Why a read stopped, besides the parser's and the socket's errors.
enum class ReadError {
    /// The body's next bytes would pass the budget.
    body_over_budget = 1,
    /// The head's next block, in the read buffer or the request, would
    /// pass the budget.
    head_over_budget,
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

class RequestParser final : public boost::beast::http::basic_parser<true> {
public:
    /// Fills `request`'s method, target and header fields as its head is
    /// read, each step charged to `charge` first.
    RequestParser(Request& request, HeadCharge& charge) : request_(request), charge_(charge) {
        header_limit(framing_limit);
    }

    /// Hands the parser what `buffer` holds and takes from it what was
    /// used: the parser's error (need_more when it waits for more bytes);
    /// header_limit for a head past its bound, or a chunked body's trailer
    /// past a head's; bad_chunk for a chunk-size line past it; bad_obs_fold
    /// for a folded line; head_over_budget when the head's copy would
    /// pass its charge's room.
    boost::system::error_code feed(ReadBuffer& buffer);

    /// Whether any byte of the request has come, given to the parser or not;
    /// the empty lines before it are none of it.
    bool got_bytes() const { return head_.seen > head_.skipped || got_some(); }

    /// The request's HTTP version times ten (10, 11); once the head is read.
    unsigned version() const { return version_; }
    boost::beast::http::verb method() const { return method_; }
    BodyInProgress& body() { return body_; }

private:
    // Where the head's lines end, looked at once each as its bytes come.
    struct HeadLines {
        /// Bytes of the head looked at.
        std::size_t seen = 0;
        /// The empty lines before the request line: the head's first bytes,
        /// counted toward its bound but never given to the parser.
        std::size_t skipped = 0;
        /// Where the line being looked at starts.
        std::size_t line_start = 0;
        /// The first byte of that line, once seen.
        char line_first = 0;
        /// Where the head ends, once its empty line has been seen.
        std::size_t end = 0;
        /// How much of the head the parser may be given: whole lines, and the
        /// first byte of the next, which shows the last of them is not folded.
        std::size_t ready = 0;
        bool folded = false;

        /// Looks at `bytes`, which start `at` bytes into the head, up to `most`
        /// bytes into it.
        void look(std::string_view bytes, std::size_t at, std::size_t most);
    };

    boost::system::error_code feed_head(ReadBuffer& buffer);
    boost::system::error_code feed_body(ReadBuffer& buffer);
    std::size_t append(std::string_view piece, boost::system::error_code& error);
    /// What the request's method and target strings hold.
    std::size_t request_line_held() const;

    void on_request_impl(boost::beast::http::verb method, boost::beast::string_view method_text,
                         boost::beast::string_view target, int version, boost::system::error_code& error) override;
    void on_response_impl(int, boost::beast::string_view, int, boost::system::error_code& error) override;
    void on_field_impl(boost::beast::http::field, boost::beast::string_view name, boost::beast::string_view value,
                       boost::system::error_code& error) override;
    void on_header_impl(boost::system::error_code& error) override { error = {}; }
    void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::system::error_code& error) override {
        error = {};
    }
    std::size_t on_body_impl(boost::beast::string_view body, boost::system::error_code& error) override {
        return append(body, error);
    }
    void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                              boost::system::error_code& error) override;
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                   boost::system::error_code& error) override {
        return append(body, error);
    }
    void on_finish_impl(boost::system::error_code& error) override { error = {}; }

    Request& request_;
    HeadCharge& charge_;
    unsigned version_ = 11;
    boost::beast::http::verb method_ = boost::beast::http::verb::unknown;
    BodyInProgress body_;
    HeadLines head_;
    /// Bytes of the head the parser has taken.
    std::size_t head_taken_ = 0;
    /// Where the trailer starts in the bytes being parsed, once the last chunk's
    /// line is read.
    const char* trailer_ = nullptr;
};

}  // namespace net::server
