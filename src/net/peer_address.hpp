#pragma once
// Which peer addresses a client serving outside users may reach: a hosted
// service must not be turned into a probe of its own machine or network.

struct sockaddr;

namespace net {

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
