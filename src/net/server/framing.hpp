#pragma once
// Checks of a request's head made before it is routed: its target, how its
// body is framed, and which host it is for. A request that fails them is answered
// and its connection closed, so that no byte of its body is ever taken for
// a request of its own.

#include "net/server/http.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace net::server {

/// The status refusing a request's target, or none. Served are the origin
/// form ("/path?query"), the absolute form with http or https, and "*" for
/// OPTIONS. CONNECT, which asks for a tunnel, is not served (501); any other
/// target, or one holding "#", which no client sends, is refused (400).
std::optional<std::uint16_t> target_refusal(std::string_view method, std::string_view target);

/// The status refusing how a request frames its body, or none. `version`
/// is the request's HTTP version times ten (10, 11).
/// - Transfer-Encoding on an HTTP/1.0 request, or beside Content-Length: 400.
/// - The codings of every Transfer-Encoding field taken as one list: none,
///   a last one other than `chunked`, or `chunked` more than once: 400.
/// - `chunked` last after other codings, which are not decoded here: 501.
std::optional<std::uint16_t> framing_refusal(unsigned version, const Headers& headers);

/// Settles which host a request is for, or gives the status refusing it
/// (400): an HTTP/1.1 request needs a Host field, whatever its target's
/// form, and no request may have two. A Host field, and an absolute-form
/// target's authority, must be a host (a name, an IPv4 address or an IP
/// literal in brackets) with an optional port of digits. An absolute-form
/// target ("http://host:port/path?query") gives the request its path and
/// query, and its authority replaces the Host field, so that every check
/// sees that host; an empty authority is refused. The target stays as sent.
std::optional<std::uint16_t> settle_host(Request& request, unsigned version);

}  // namespace net::server
