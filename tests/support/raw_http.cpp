/*
 * Talks HTTP over a plain blocking loopback socket and splits the answer into head, status and
 * body. raw_exchange reads until the connection ends and then removes chunk framing, while
 * RawStream keeps its socket open and leaves the framing in. No read has a timeout, so a server
 * that neither sends nor closes blocks the caller.
 */
#include "support/raw_http.hpp"

#include "base/text.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace support {

std::string RawReply::header(std::string_view name) const {
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon != std::string::npos && base::text::equals_ignore_ascii_case(line.substr(0, colon), name)) {
            return std::string(base::text::trim(line.substr(colon + 1)));
        }
    }
    return "";
}

int RawReply::count(std::string_view name) const {
    std::istringstream lines(head);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        n += colon != std::string::npos && base::text::equals_ignore_ascii_case(line.substr(0, colon), name);
    }
    return n;
}

RawReply raw_exchange(std::uint16_t port, std::string_view request) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    boost::system::error_code error;
    // A server may answer, and stop reading, before the request is all sent.
    asio::write(socket, asio::buffer(request), error);
    std::string data;
    // With no completion condition this reads until an error, normally the end of the stream; what
    // arrived before it is kept.
    asio::read(socket, asio::dynamic_buffer(data), error);
    RawReply reply;
    const auto end = data.find("\r\n\r\n");
    reply.head = data.substr(0, end);
    reply.body = end == std::string::npos ? "" : data.substr(end + 4);
    // `HTTP/1.1 ` is 9 characters long, so the code sits at 9 to 11. A shorter answer leaves the
    // status 0.
    if (data.size() > 12) {
        reply.status = static_cast<unsigned>(std::stoi(data.substr(9, 3)));
    }
    if (base::text::equals_ignore_ascii_case(reply.header("Transfer-Encoding"), "chunked")) {
        reply.body = dechunk(reply.body);
    }
    return reply;
}

// Sizes are hexadecimal: `5`, `hello`, `0`, each on its own line, gives `hello`, and a size of
// `1a` takes 26 bytes.
std::string dechunk(std::string_view framed) {
    std::string out;
    while (true) {
        const auto line_end = framed.find("\r\n");
        if (line_end == std::string_view::npos) break;
        const std::size_t size = std::stoul(std::string(framed.substr(0, line_end)), nullptr, 16);
        framed.remove_prefix(line_end + 2);
        if (size == 0 || framed.size() < size) break;
        out += framed.substr(0, size);
        // The 2 is the line break after the data; min covers a stream cut right before it, as
        // removing more than is left is undefined.
        framed.remove_prefix(std::min(framed.size(), size + 2));
    }
    return out;
}

struct RawStream::Socket {
    // Must be declared before the socket, which is built on it and has to be destroyed first.
    asio::io_context io;
    tcp::socket socket{io};
};

RawStream::RawStream(std::uint16_t port, std::string_view request) : socket_(std::make_unique<Socket>()) {
    socket_->socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket_->socket, asio::buffer(request));
    std::string data;
    boost::system::error_code error;
    // The count returned ends with the blank line, but data may already hold more; that surplus
    // starts the body.
    const auto end = asio::read_until(socket_->socket, asio::dynamic_buffer(data), "\r\n\r\n", error);
    if (error) return;
    head_ = data.substr(0, end - 4);
    body_ = data.substr(end);
    if (head_.size() > 12) status_ = static_cast<unsigned>(std::stoi(head_.substr(9, 3)));
}

// Defined here because unique_ptr needs the complete Socket to delete it.
RawStream::~RawStream() = default;

bool RawStream::read_until(std::string_view text) {
    boost::system::error_code error;
    // Searches all of the body so far, so text split between two reads is found, and text already
    // received returns without reading.
    while (body_.find(text) == std::string::npos) {
        char chunk[4096];
        const auto got = socket_->socket.read_some(asio::buffer(chunk), error);
        if (error) return false;
        body_.append(chunk, got);
    }
    return true;
}

const std::string& RawStream::read_to_end() {
    boost::system::error_code error;
    asio::read(socket_->socket, asio::dynamic_buffer(body_), error);
    return body_;
}

std::string raw_request(std::string_view method, std::string_view target, std::string_view headers,
                        std::string_view body) {
    // `headers` goes in verbatim, so each line in it must end with its own `\r\n`.
    std::string out = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n{}", method, target, headers);
    if (!body.empty() || method == "POST") {
        out += fmt::format("Content-Length: {}\r\n", body.size());
    }
    out += "\r\n";
    out += body;
    return out;
}

}  // namespace support
