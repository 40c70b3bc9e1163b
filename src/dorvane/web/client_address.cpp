#include "dorvane/web/client_address.hpp"

#include "base/text.hpp"

#include <algorithm>

#include <arpa/inet.h>
#include <sys/socket.h>

namespace dorvane::web {
namespace {

bool is_trusted(const net::IpAddress& address, const TrustedProxies& trusted) {
    return std::ranges::any_of(trusted, [&](const net::IpBlock& block) { return net::in_block(address, block); });
}

}  // namespace

TrustedProxies loopback_proxies() {
    return {*net::parse_ip_block("127.0.0.0/8"), *net::parse_ip_block("::1")};
}

std::optional<net::IpAddress> client_address(const net::server::Request& request, const TrustedProxies& trusted) {
    std::optional<net::IpAddress> client = request.peer;
    if (!client || !is_trusted(*client, trusted)) return client;
    // Each proxy appends the address it saw to what it was sent: read from
    // the right, past the trusted hops, to the first address none of ours
    // wrote for itself. What lies left of it is the client's own word.
    const auto fields = request.headers.all("X-Forwarded-For");
    for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
        std::string_view rest = *field;
        for (;;) {
            const auto comma = rest.rfind(',');
            const std::string_view entry = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
            const auto address = net::parse_ip_address(base::text::trim_ows(entry));
            if (!address) return client;
            client = address;
            if (!is_trusted(*address, trusted)) return client;
            if (comma == std::string_view::npos) break;
            rest = rest.substr(0, comma);
        }
    }
    return client;
}

std::string address_key(const std::optional<net::IpAddress>& address) {
    if (!address) return {};
    net::IpAddress plain = net::unmapped(*address);
    if (plain.family == AF_INET6) std::fill(plain.bytes.begin() + 8, plain.bytes.end(), std::uint8_t{0});
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(plain.family, plain.bytes.data(), text, sizeof text)) return {};
    return plain.family == AF_INET6 ? std::string(text) + "/64" : std::string(text);
}

std::string client_key(const std::optional<net::IpAddress>& address) {
    if (!address) return {};
    const net::ClientKey key = net::client_key(*address);
    // The family's byte, then the address's 4 bytes or the /64's 8.
    const std::size_t used = key[0] == 4 ? 5 : 9;
    return std::string(reinterpret_cast<const char*>(key.data()), used);
}

}  // namespace dorvane::web
