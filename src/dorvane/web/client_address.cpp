#include "dorvane/web/client_address.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace dorvane::web {
namespace {

bool is_loopback(const net::IpAddress& address) {
    const auto& b = address.bytes;
    if (address.family == AF_INET) return b[0] == 127;
    const auto zeros = [&](std::size_t from, std::size_t to) {
        return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to),
                           [](auto x) { return x == 0; });
    };
    if (zeros(0, 15) && b[15] == 1) return true;                // ::1
    return zeros(0, 10) && b[10] == 0xFF && b[11] == 0xFF && b[12] == 127;  // ::ffff:127.0.0.0/104
}

// An IPv4 or IPv6 address written alone (no port, no brackets).
std::optional<net::IpAddress> parse_ip(std::string_view text) {
    // Longer than any address: not parsed.
    if (text.size() > INET6_ADDRSTRLEN) return std::nullopt;
    const std::string written(text);
    net::IpAddress address;
    if (inet_pton(AF_INET, written.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET;
        return address;
    }
    if (inet_pton(AF_INET6, written.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET6;
        return address;
    }
    return std::nullopt;
}

}  // namespace

std::optional<net::IpAddress> client_address(const net::server::Request& request) {
    if (!request.peer || !is_loopback(*request.peer)) return request.peer;
    const auto fields = request.headers.all("X-Forwarded-For");
    if (fields.empty()) return request.peer;
    // The proxy appends the address it saw to what the client sent.
    std::string_view last = fields.back();
    if (const auto comma = last.rfind(','); comma != std::string_view::npos) last.remove_prefix(comma + 1);
    const auto forwarded = parse_ip(base::text::trim_ows(last));
    return forwarded ? forwarded : request.peer;
}

}  // namespace dorvane::web
