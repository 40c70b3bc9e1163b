/*
 * Turns a Response into the bytes of an HTTP/1.1 answer, and sends bytes over a TCP stream.
 * serialize builds head and body as one string; write_all tries the socket directly first and
 * waits, under a time limit, only for what is left.
 */
#include "net/server/answer_writer.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "net/server/layers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>

#include <fmt/format.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace net::server {

std::string_view reason_phrase(std::uint16_t status) {
    // Beast returns a view of static text, so the result stays valid after the call.
    const auto text = http::obsolete_reason(static_cast<http::status>(status));
    return {text.data(), text.size()};
}

std::string serialize(const Response& response, bool head, bool close, bool chunked) {
    // Checked before anything is built, so that no part of a refused answer gets into the result.
    for (const auto& field : response.headers.fields()) {
        if (base::text::has_line_break_or_nul(field.name) || base::text::has_line_break_or_nul(field.value)) {
            base::log::error(http_log_target, "refusing an answer whose header holds CR, LF or NUL",
                             {{"status", response.status}, {"header", field.name}});
            return serialize(Response::empty(500), head, close);
        }
    }
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason_phrase(response.status));
    for (const auto& field : response.headers.fields()) {
        out += fmt::format("{}: {}\r\n", field.name, field.value);
    }
    if (response.stream) {
        if (chunked) out += "transfer-encoding: chunked\r\n";
    } else if (!response.headers.first("Content-Length")) {
        // A Content-Length the handler set is kept and not followed by a second one. The size is
        // stated for a HEAD answer too, though its body is left out: a 5-byte body gives
        // "content-length: 5".
        out += fmt::format("content-length: {}\r\n", response.body.size());
    }
    if (close) {
        out += "connection: close\r\n";
    }
    out += "\r\n";
    if (!head) {
        out += response.body;
    }
    return out;
}

asio::awaitable<error_code> write_all(beast::tcp_stream& stream, std::string_view bytes,
                                      std::chrono::milliseconds limit) {
    // Most answers fit in the socket's buffer at once: they go now, without
    // arming the timer (the socket is non-blocking, so this never waits).
    error_code error;
    // On a blocking socket write_some could hold the thread, so there everything goes through the
    // timed loop.
    if (stream.socket().non_blocking()) {
        bytes.remove_prefix(stream.socket().write_some(asio::buffer(bytes), error));
        // A full socket buffer is no failure: the loop below waits for room. Any other error skips
        // the loop and is returned.
        if (error == asio::error::would_block || error == asio::error::try_again) error = {};
    }
    while (!bytes.empty() && !error) {
        // Set anew for each partial write, so the limit bounds a stall and not the whole answer:
        // at 10 s, a client that takes some bytes every 9 s is kept.
        stream.expires_after(limit);
        auto [failed, written] = co_await stream.async_write_some(asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
        error = failed;
        bytes.remove_prefix(written);
    }
    stream.expires_never();
    co_return error;
}

}  // namespace net::server
