#pragma once
// The address a request comes from, as the front's per-address bounds see
// it. Behind a reverse proxy every connection's peer is the proxy, which
// adds the address it saw to X-Forwarded-For; the header is read only from
// the proxies the service is told to trust (loopback unless set), since
// from any other peer it is the client's own word.

#include "net/peer_address.hpp"
#include "net/server/http.hpp"

#include <optional>
#include <string>
#include <vector>

namespace dorvane::web {

/// The peers whose X-Forwarded-For is read.
using TrustedProxies = std::vector<net::IpBlock>;

/// Loopback: 127.0.0.0/8 and ::1, the proxy on this host.
TrustedProxies loopback_proxies();

/// The connection's peer or, when that is a trusted proxy, the right-most
/// address of X-Forwarded-For that is not itself one (the nearest address
/// that a trusted hop saw, when an entry is not an address; the farthest,
/// when every one is trusted); none for a request built whole.
std::optional<net::IpAddress> client_address(const net::server::Request& request, const TrustedProxies& trusted);

/// What the per-address bounds count as one address, written out: an IPv4
/// address ("198.51.100.7", one mapped into IPv6 too) or an IPv6 /64
/// ("2001:db8:1:2::/64"), the block one subscriber gets; empty for none.
std::string address_key(const std::optional<net::IpAddress>& address);

/// What the per-address bounds count as one client, as bytes: the family,
/// then an IPv4 address, or the /64 of an IPv6 one (the block one
/// subscriber gets, every address in it theirs). Empty for none, which
/// every request built whole shares.
std::string client_key(const std::optional<net::IpAddress>& address);

}  // namespace dorvane::web
