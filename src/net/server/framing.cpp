/*
 * Judges whether a request's target, body framing and host can be accepted, giving the status to
 * refuse it with or none when it may go on. The target and framing checks only read their
 * arguments, while settle_host also rewrites the request when the target is an absolute URL.
 * Syntax is checked by small character-level helpers that work on views of the request's own text.
 * Which schemes are served is decided by target_refusal alone, so settle_host relies on that check
 * having passed.
 */
#include "net/server/framing.hpp"

#include "base/text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace net::server {
namespace {

constexpr std::uint16_t bad_request = 400;
constexpr std::uint16_t not_implemented = 501;

// The codings of every Transfer-Encoding field in order; empty list
// elements are skipped, as a list field allows.
std::vector<std::string_view> transfer_codings(const Headers& headers) {
    // The views point into the header text, so the headers must not change while the list is in
    // use.
    std::vector<std::string_view> codings;
    for (const auto value : headers.all("Transfer-Encoding")) {
        std::size_t start = 0;
        for (;;) {
            const auto comma = value.find(',', start);
            // Without a comma the count is npos - start, which substr cuts down to what is left of
            // the value.
            const auto coding = base::text::trim_ows(value.substr(start, comma - start));
            if (!coding.empty()) codings.push_back(coding);
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    return codings;
}

struct AbsoluteTarget {
    std::string_view scheme;
    std::string_view authority;
    /// Path and query.
    std::string_view rest;
};

bool scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// "scheme://authority[/path][?query]", or none for any other form.
std::optional<AbsoluteTarget> absolute_target(std::string_view target) {
    const auto separator = target.find("://");
    // A separator at 0 means an empty scheme, which must be turned away before scheme[0] is read.
    if (separator == 0 || separator == std::string_view::npos) return std::nullopt;
    const auto scheme = target.substr(0, separator);
    const bool letter_first = (scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z');
    if (!letter_first || !std::all_of(scheme.begin(), scheme.end(), scheme_char)) return std::nullopt;
    const auto after = target.substr(separator + 3);
    const auto end = std::min(after.find_first_of("/?"), after.size());
    return AbsoluteTarget{scheme, after.substr(0, end), after.substr(end)};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_unreserved_or_sub_delim(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) ||
           std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// reg-name: unreserved characters, sub-delims and percent-encoded octets;
// a name, an IPv4 address and a trailing dot all are.
bool is_reg_name(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%') {
            if (at + 2 >= text.size() || !base::text::is_hex_digit(text[at + 1]) || !base::text::is_hex_digit(text[at + 2])) return false;
            at += 2;
        } else if (!is_unreserved_or_sub_delim(text[at])) {
            return false;
        }
    }
    return true;
}

// IP-literal without its brackets: an IPv6 address, or IPvFuture.
bool is_ip_literal(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) {
        const auto dot = text.find('.');
        // Needs at least one character on either side of the dot: "v1.a" passes, while "v.a" and
        // "v1." do not.
        if (dot == std::string_view::npos || dot == 1 || dot + 1 == text.size()) return false;
        const auto version = text.substr(1, dot - 1);
        const auto rest = text.substr(dot + 1);
        return std::all_of(version.begin(), version.end(), base::text::is_hex_digit) &&
               std::all_of(rest.begin(), rest.end(), [](char c) { return c == ':' || is_unreserved_or_sub_delim(c); });
    }
    // INET6_ADDRSTRLEN counts the terminating null, so no text that fits an address is lost here,
    // and the copy made for inet_pton, which wants a null-terminated string, stays small.
    if (text.size() >= INET6_ADDRSTRLEN) return false;
    const std::string address(text);
    in6_addr parsed{};
    return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// uri-host [ ":" port ], as a Host field or an absolute target's authority holds it.
bool is_host_and_port(std::string_view text) {
    // Holds the colon as well as the digits, so that anything else after a closing bracket, as in
    // "[::1]x", is caught by the final test.
    std::string_view port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos || !is_ip_literal(text.substr(1, close - 1))) return false;
        port = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        if (!is_reg_name(text.substr(0, colon))) return false;
        if (colon != std::string_view::npos) port = text.substr(colon);
    }
    // The digits may be missing, so "a.example:" passes, and their value is not range-checked.
    // Empty text passes as a whole too, which is why settle_host tests an authority for emptiness
    // itself.
    return port.empty() || (port[0] == ':' && std::all_of(port.begin() + 1, port.end(), is_digit));
}

bool served_scheme(std::string_view scheme) {
    return base::text::equals_ignore_ascii_case(scheme, "http") ||
           base::text::equals_ignore_ascii_case(scheme, "https");
}

}  // namespace

// CONNECT is answered first, since its "host:port" target would otherwise fall through to 400. The
// asterisk form is taken for OPTIONS alone, and an absolute target only with the http or https
// scheme.
std::optional<std::uint16_t> target_refusal(std::string_view method, std::string_view target) {
    if (method == "CONNECT") return not_implemented;
    if (target.find('#') != std::string_view::npos) return bad_request;
    if (target.starts_with('/')) return std::nullopt;
    if (target == "*" && method == "OPTIONS") return std::nullopt;
    const auto absolute = absolute_target(target);
    if (absolute && served_scheme(absolute->scheme)) return std::nullopt;
    return bad_request;
}

// The version is written as two digits, 11 for HTTP/1.1. Without Transfer-Encoding nothing is
// judged here, not even Content-Length.
std::optional<std::uint16_t> framing_refusal(unsigned version, const Headers& headers) {
    if (headers.count("Transfer-Encoding") == 0) return std::nullopt;
    // With both fields present there would be two answers to where the body ends, so the request
    // is refused rather than one of them chosen.
    if (version < 11 || headers.count("Content-Length") > 0) return bad_request;
    const auto codings = transfer_codings(headers);
    const auto chunked = [](std::string_view coding) { return base::text::equals_ignore_ascii_case(coding, "chunked"); };
    // Only a final chunked coding marks the body's end, so "chunked, gzip" gets 400, as does a
    // field with nothing but commas.
    if (codings.empty() || !chunked(codings.back())) return bad_request;
    if (std::count_if(codings.begin(), codings.end(), chunked) > 1) return bad_request;
    // What is left is well formed but needs a further decoder, such as "gzip, chunked"; hence 501
    // and not 400.
    if (codings.size() > 1) return not_implemented;
    return std::nullopt;
}

// For an absolute target the authority in it replaces whatever Host was sent, and supplies one for
// an HTTP/1.0 request that had none. A refusal leaves the request unchanged.
std::optional<std::uint16_t> settle_host(Request& request, unsigned version) {
    const auto hosts = request.headers.all("Host");
    if (hosts.size() > 1) return bad_request;
    if (hosts.size() == 1 && !is_host_and_port(hosts.front())) return bad_request;
    // An HTTP/1.1 client names the host whatever the target's form.
    if (hosts.empty() && version >= 11) return bad_request;
    const auto absolute = absolute_target(request.target);
    if (!absolute) return std::nullopt;
    if (absolute->authority.empty() || !is_host_and_port(absolute->authority)) return bad_request;
    // Both parts are copied before the target is moved from, because the views in absolute point
    // into it.
    std::string authority(absolute->authority);
    std::string rest(absolute->rest);
    std::string sent = std::move(request.target);
    set_target(request, std::move(rest));
    request.target = std::move(sent);
    request.headers.set("Host", std::move(authority));
    return std::nullopt;
}

}  // namespace net::server
