#pragma once
// IP addresses and blocks of them as written, and which peer addresses a
// client serving outside users may reach: a hosted service must not be
// turned into a probe of its own machine or network.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

struct sockaddr;

namespace net {

/// An IPv4 or IPv6 address as its bytes in network order.
struct IpAddress {
    /// AF_INET or AF_INET6.
    int family = 0;
    /// 16 for AF_INET6; the first 4 for AF_INET.
    std::array<std::uint8_t, 16> bytes{};
};

/// The addresses whose first `bits` bits are those of `base` (bits past
/// them are zero).
struct IpBlock {
    IpAddress base;
    unsigned bits = 0;
};

/// An IPv4 or IPv6 address written alone ("192.0.2.1", "2001:db8::1"), with
/// no port, brackets or zone; none for anything else.
std::optional<IpAddress> parse_ip_address(std::string_view text);

/// An address, which is a block of itself, or a CIDR block ("10.0.0.0/8",
/// "fd00::/8"); bits set past the prefix are dropped. None for anything else.
std::optional<IpBlock> parse_ip_block(std::string_view text);

/// The address, an IPv4 one for an IPv4 address mapped into IPv6 (as a
/// socket of both families sees an IPv4 peer).
IpAddress unmapped(const IpAddress& address);

/// Whether `address` lies in `block`, an IPv4 address mapped into IPv6
/// counting as the IPv4 address.
bool in_block(const IpAddress& address, const IpBlock& block);

/// What a bound kept per client address counts as one address: the family
/// (4 or 6), then an IPv4 address or the first 64 bits of an IPv6 one, the
/// block one subscriber gets, where every address is theirs. An IPv4
/// address mapped into IPv6 is the IPv4 address.
using ClientKey = std::array<std::uint8_t, 9>;
ClientKey client_key(const IpAddress& address);

/// The address a sockaddr of family AF_INET or AF_INET6 holds, copied out
/// (the caller's storage need not be aligned for sockaddr_in or
/// sockaddr_in6); none for other families.
std::optional<IpAddress> ip_address(const sockaddr& address);

/// True for an IPv4 or IPv6 address that is not a unicast address of the
/// public internet: this host, its local networks and every special range
/// (unspecified, loopback, link-local, private, carrier-grade NAT, protocol
/// assignments, benchmarking, documentation, multicast, reserved and
/// broadcast; IPv6 discard, documentation, unique and site-local, multicast
/// and the local-use translation prefix), and an IPv6 address that carries
/// such an IPv4 address (mapped, compatible, NAT64, 6to4, Teredo). False for
/// any other address and for families other than AF_INET and AF_INET6.
bool is_internal_address(const sockaddr& address);

}  // namespace net
