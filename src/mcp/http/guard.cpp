/*
 * Decides whether a request may go on by comparing its Host and Origin with configured lists; no
 * value means it passes, a Response is the refusal to send. Both checks take the same course: find
 * the value, refuse bytes outside visible ASCII, parse it, then look for an entry that matches. A
 * value that cannot be read gets 400, one that no entry allows gets 403. Host goes through the
 * small authority parser here, Origin through base::url, as it is written as a URL.
 */
#include "mcp/http/guard.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "base/text.hpp"
#include "base/url.hpp"

namespace mcp::http {
namespace {

using net::server::Response;

struct Authority {
    /// Lower case, without IPv6 brackets.
    std::string host;
    // None when no port was written; no default is filled in from a scheme.
    std::optional<std::uint16_t> port;
};

bool visible_ascii(std::string_view text) {
    // Bytes from 0x80 up fail whether char is signed (negative) or not (above 0x7e).
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// '@' is not among them, so "user@host" is refused rather than read as a host.
bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '%';
}

// The cast matters: isxdigit is undefined for a negative char.
bool ipv6_char(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.'; }

// "" (no port), or ":" and a number up to 65535.
bool read_port(std::string_view text, std::optional<std::uint16_t>& port) {
    if (text.empty()) return true;
    if (text.front() != ':') return false;
    text.remove_prefix(1);
    // "host:" counts as "host", with no port.
    if (text.empty()) return true;
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // ":70000" fails as out of range, ":80a" because the number ends before the text does.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    port = value;
    return true;
}

// host[:port] or [v6][:port]; `bare_ipv6` also takes an unbracketed IPv6
// address, as the allowed list writes "::1".
std::optional<Authority> parse_authority(std::string_view text, bool bare_ipv6) {
    Authority out;
    if (text.starts_with('[')) {
        // An index of 1 means "[]", an empty address.
        const auto close = text.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        const auto inside = text.substr(1, close - 1);
        if (!std::all_of(inside.begin(), inside.end(), ipv6_char)) return std::nullopt;
        out.host = base::text::ascii_lower(inside);
        if (!read_port(text.substr(close + 1), out.port)) return std::nullopt;
        return out;
    }
    // Two or more colons cannot be host:port, so "::1" is taken whole, without a port. In a Host
    // header, where the flag is off, "::1" fails below on its empty host.
    if (bare_ipv6 && std::count(text.begin(), text.end(), ':') > 1) {
        if (!std::all_of(text.begin(), text.end(), ipv6_char)) return std::nullopt;
        out.host = base::text::ascii_lower(text);
        return out;
    }
    const auto colon = text.find(':');
    const auto host = text.substr(0, colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), host_char)) return std::nullopt;
    out.host = base::text::ascii_lower(host);
    if (colon != std::string_view::npos && !read_port(text.substr(colon), out.port)) return std::nullopt;
    return out;
}

// The authority of an absolute-form target ("http://host:port/path").
std::optional<std::string_view> target_authority(std::string_view target) {
    const auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos || target.starts_with('/')) return std::nullopt;
    auto rest = target.substr(scheme_end + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

Response refuse(std::uint16_t status, std::string text) { return Response::text(status, std::move(text)); }

}  // namespace

std::optional<Response> check_host(const net::server::Request& request, const std::vector<std::string>& allowed) {
    std::optional<std::string_view> raw = request.headers.first("Host");
    // The target is consulted only when the header is absent; a Host that is present but malformed
    // is refused, not replaced.
    if (!raw) raw = target_authority(request.target);
    if (!raw) return refuse(400, "Bad Request: missing Host header");
    if (!visible_ascii(*raw)) return refuse(400, "Bad Request: Invalid Host header encoding");
    const auto asked = parse_authority(*raw, false);
    if (!asked) return refuse(400, "Bad Request: Invalid Host header");
    for (const auto& entry : allowed) {
        const auto rule = parse_authority(entry, true);
        // The entry "localhost" passes "localhost:8080", but "localhost:80" does not pass a bare
        // "localhost". An entry that does not parse matches nothing, and an empty list refuses
        // every host.
        if (rule && rule->host == asked->host && (!rule->port || rule->port == asked->port)) return std::nullopt;
    }
    return refuse(403, "Forbidden: Host header is not allowed");
}

std::optional<Response> check_origin(const net::server::Request& request, const std::vector<std::string>& allowed) {
    const auto raw = request.headers.first("Origin");
    // A request without an Origin passes here; check_host still judges its Host.
    if (!raw) return std::nullopt;
    if (!visible_ascii(*raw)) return refuse(400, "Bad Request: Invalid Origin header encoding");
    // Allowed origins are DNS names: a longer host is none of them, and is
    // refused before the parser maps it, at a cost that grows faster than
    // its length.
    if (!base::url::written_host_fits_dns(*raw)) return refuse(403, "Forbidden: Origin header is not allowed");
    const auto asked = base::url::parse(*raw);
    if (!asked || asked->has_opaque_origin() || !asked->host || asked->host->text.empty()) {
        return refuse(400, "Bad Request: Invalid Origin header");
    }
    for (const auto& entry : allowed) {
        const auto rule = base::url::parse(entry);
        if (!rule || !rule->host) continue;
        // The scheme counts too: an "http" entry does not admit the same host over "https".
        // Without a port the entry takes any.
        if (rule->scheme == asked->scheme &&
            base::text::equals_ignore_ascii_case(rule->host->text, asked->host->text) &&
            (!rule->port || rule->port == asked->port)) {
            return std::nullopt;
        }
    }
    return refuse(403, "Forbidden: Origin header is not allowed");
}

}  // namespace mcp::http
