#pragma once
// The streamable-HTTP transport's guards against DNS rebinding: the Host a
// request names and the Origin a browser sends must be on the allowed lists.

#include <optional>
#include <string>
#include <vector>

#include "net/server/http.hpp"

namespace mcp::http {

/// Checks the Host header (or, without one, the absolute target's
/// authority) against `allowed`: entries compare without letter case and
/// IPv6 brackets; an entry with a port matches only that port. The answer
/// is the plain-text refusal (400 or 403), or none when the host passes.
std::optional<net::server::Response> check_host(const net::server::Request& request,
                                                const std::vector<std::string>& allowed);

/// Checks an Origin header, when there is one, against `allowed`: scheme and
/// host must match one entry, and its port when the entry names one.
std::optional<net::server::Response> check_origin(const net::server::Request& request,
                                                  const std::vector<std::string>& allowed);

}  // namespace mcp::http
