#pragma once
// Which peer addresses a client serving outside users may reach: a hosted
// service must not be turned into a probe of its own machine or network.

struct sockaddr;

namespace net {

/// True for an IPv4 or IPv6 address on this host or its local networks:
/// unspecified, loopback, link-local, private (10/8, 172.16/12, 192.168/16,
/// fc00::/7, fec0::/10), IPv4-mapped forms included. False for any other
/// address and for address families other than AF_INET and AF_INET6.
bool is_internal_address(const sockaddr& address);

}  // namespace net
