#include "support/raw_http.hpp"

#include "base/text.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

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
    asio::write(socket, asio::buffer(request));
    std::string data;
    boost::system::error_code error;
    asio::read(socket, asio::dynamic_buffer(data), error);
    RawReply reply;
    const auto end = data.find("\r\n\r\n");
    reply.head = data.substr(0, end);
    reply.body = end == std::string::npos ? "" : data.substr(end + 4);
    if (data.size() > 12) {
        reply.status = static_cast<unsigned>(std::stoi(data.substr(9, 3)));
    }
    return reply;
}

std::string raw_request(std::string_view method, std::string_view target, std::string_view headers,
                        std::string_view body) {
    std::string out = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n{}", method, target, headers);
    if (!body.empty() || method == "POST") {
        out += fmt::format("Content-Length: {}\r\n", body.size());
    }
    out += "\r\n";
    out += body;
    return out;
}

}  // namespace support
