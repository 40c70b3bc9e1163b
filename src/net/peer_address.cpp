#include "net/peer_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

namespace net {
namespace {

using V4 = std::array<std::uint8_t, 4>;

// Whether the first `bits` bits of `address` are those of `prefix`.
template <std::size_t N>
bool in_prefix(const std::uint8_t* address, const std::array<std::uint8_t, N>& prefix, unsigned bits) {
    for (unsigned i = 0; i < bits / 8; ++i) {
        if (address[i] != prefix[i]) {
            return false;
        }
    }
    const unsigned rest = bits % 8;
    if (rest == 0) {
        return true;
    }
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (address[bits / 8] & mask) == (prefix[bits / 8] & mask);
}

struct V4Range {
    V4 prefix;
    unsigned bits;
};

// Everything that is not a unicast address of the public internet.
constexpr V4Range refused_v4[] = {
    {{0, 0, 0, 0}, 8},        // "this network"
    {{10, 0, 0, 0}, 8},       // private
    {{100, 64, 0, 0}, 10},    // carrier-grade NAT
    {{127, 0, 0, 0}, 8},      // loopback
    {{169, 254, 0, 0}, 16},   // link-local
    {{172, 16, 0, 0}, 12},    // private
    {{192, 0, 0, 0}, 24},     // protocol assignments
    {{192, 0, 2, 0}, 24},     // documentation
    {{192, 168, 0, 0}, 16},   // private
    {{198, 18, 0, 0}, 15},    // benchmarking
    {{198, 51, 100, 0}, 24},  // documentation
    {{203, 0, 113, 0}, 24},   // documentation
    {{224, 0, 0, 0}, 4},      // multicast
    {{240, 0, 0, 0}, 4},      // reserved, with the broadcast address
};

bool is_internal_v4(const std::uint8_t* b) {
    return std::any_of(std::begin(refused_v4), std::end(refused_v4),
                       [b](const V4Range& range) { return in_prefix(b, range.prefix, range.bits); });
}

using V6 = std::array<std::uint8_t, 16>;

struct V6Range {
    V6 prefix;
    unsigned bits;
};

constexpr V6Range refused_v6[] = {
    {{0x01, 0x00}, 64},               // discard
    {{0x20, 0x01, 0x0d, 0xb8}, 32},   // documentation
    {{0x3f, 0xff}, 20},               // documentation
    {{0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48},  // local-use translation: a network of its own
    {{0xfc}, 7},                      // unique local
    {{0xfe, 0x80}, 10},               // link-local
    {{0xfe, 0xc0}, 10},               // site-local
    {{0xff}, 8},                      // multicast
};

// An IPv4 address carried inside an IPv6 one reaches that IPv4 host, so it
// is judged as that host: mapped, translated and compatible forms, NAT64, 6to4, and
// both ends of a Teredo address (the client's obfuscated by inversion).
bool embeds_internal_v4(const std::uint8_t* b) {
    constexpr V6 zeros{};
    constexpr V6 mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    constexpr V6 translated{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    constexpr V6 nat64{0x00, 0x64, 0xff, 0x9b};
    constexpr V6 six_to_four{0x20, 0x02};
    constexpr V6 teredo{0x20, 0x01, 0x00, 0x00};
    if (in_prefix(b, zeros, 96) || in_prefix(b, mapped, 96) || in_prefix(b, translated, 96) || in_prefix(b, nat64, 96)) {
        return is_internal_v4(b + 12);
    }
    if (in_prefix(b, six_to_four, 16)) {
        return is_internal_v4(b + 2);
    }
    if (in_prefix(b, teredo, 32)) {
        const V4 client{static_cast<std::uint8_t>(~b[12]), static_cast<std::uint8_t>(~b[13]),
                        static_cast<std::uint8_t>(~b[14]), static_cast<std::uint8_t>(~b[15])};
        return is_internal_v4(b + 4) || is_internal_v4(client.data());
    }
    return false;
}

// :: and ::1 fall under the compatible form (0.0.0.0 and 0.0.0.1).
bool is_internal_v6(const std::uint8_t* b) {
    return embeds_internal_v4(b) || std::any_of(std::begin(refused_v6), std::end(refused_v6), [b](const V6Range& range) {
               return in_prefix(b, range.prefix, range.bits);
           });
}

constexpr V6 mapped_prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

unsigned address_bits(int family) { return family == AF_INET ? 32 : 128; }

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
    // Longer than any address: not parsed.
    if (text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    const std::string written(text);
    IpAddress address;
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

std::optional<IpBlock> parse_ip_block(std::string_view text) {
    const auto slash = text.find('/');
    auto base = parse_ip_address(text.substr(0, slash));
    if (!base) return std::nullopt;
    unsigned bits = address_bits(base->family);
    if (slash != std::string_view::npos) {
        const auto digits = text.substr(slash + 1);
        unsigned given = 0;
        const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), given);
        if (digits.empty() || digits.size() > 3 || failed != std::errc() || end != digits.data() + digits.size() ||
            given > bits) {
            return std::nullopt;
        }
        bits = given;
    }
    for (unsigned bit = bits; bit < address_bits(base->family); ++bit) {
        base->bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
    }
    // A block within the mapped range holds IPv4 addresses: kept as IPv4,
    // as in_block sees them.
    if (base->family == AF_INET6 && bits >= 96 && in_prefix(base->bytes.data(), mapped_prefix, 96)) {
        return IpBlock{.base = unmapped(*base), .bits = bits - 96};
    }
    return IpBlock{.base = *base, .bits = bits};
}

IpAddress unmapped(const IpAddress& address) {
    if (address.family != AF_INET6 || !in_prefix(address.bytes.data(), mapped_prefix, 96)) return address;
    IpAddress v4{.family = AF_INET};
    std::copy_n(address.bytes.begin() + 12, 4, v4.bytes.begin());
    return v4;
}

bool in_block(const IpAddress& address, const IpBlock& block) {
    const IpAddress plain = unmapped(address);
    if (plain.family == block.base.family) return in_prefix(plain.bytes.data(), block.base.bytes, block.bits);
    if (block.base.family != AF_INET6) return false;
    // An IPv6 block wider than the mapped range: the IPv4 address as mapped.
    V6 mapped = mapped_prefix;
    std::copy_n(plain.bytes.begin(), 4, mapped.begin() + 12);
    return in_prefix(mapped.data(), block.base.bytes, block.bits);
}

ClientKey client_key(const IpAddress& address) {
    const IpAddress plain = unmapped(address);
    ClientKey key{};
    if (plain.family == AF_INET) {
        key[0] = 4;
        std::copy_n(plain.bytes.begin(), 4, key.begin() + 1);
    } else {
        key[0] = 6;
        std::copy_n(plain.bytes.begin(), 8, key.begin() + 1);
    }
    return key;
}

std::optional<IpAddress> ip_address(const sockaddr& address) {
    IpAddress ip{.family = address.sa_family};
    if (address.sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, &address, sizeof v4);
        std::memcpy(ip.bytes.data(), &v4.sin_addr.s_addr, 4);
        return ip;
    }
    if (address.sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, &address, sizeof v6);
        std::memcpy(ip.bytes.data(), v6.sin6_addr.s6_addr, 16);
        return ip;
    }
    return std::nullopt;
}

bool is_internal_address(const sockaddr& address) {
    const auto ip = ip_address(address);
    if (!ip) {
        return false;
    }
    return ip->family == AF_INET ? is_internal_v4(ip->bytes.data()) : is_internal_v6(ip->bytes.data());
}

}  // namespace net
