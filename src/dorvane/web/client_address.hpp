#pragma once
// The address a request comes from, as the front's per-address bounds see
// it. Behind the reverse proxy on this host (the deployment the service is
// documented for) every connection's peer is the proxy, which names the
// client in the last entry of X-Forwarded-For; from any other peer that
// header is the client's own word and is ignored.

#include "net/peer_address.hpp"
#include "net/server/http.hpp"

#include <optional>

namespace dorvane::web {

/// The connection's peer, or when that is a loopback address the last
/// entry of X-Forwarded-For if that is an IP address; none for a request
/// built whole.
std::optional<net::IpAddress> client_address(const net::server::Request& request);

}  // namespace dorvane::web
