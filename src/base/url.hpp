#pragma once
// Absolute-URL parsing after the WHATWG URL Standard, as browsers and Node do
// it: special schemes, IDNA host mapping (UTS 46 through ICU), IPv4 in its
// numeric forms, IPv6, default ports, path normalisation and origins.
// Relative references against a base URL are not supported.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace base::url {

enum class HostKind {
    domain,  ///< a special scheme's host after IDNA mapping, lower case ASCII
    ipv4,
    ipv6,
    opaque,  ///< a non-special scheme's host, percent-encoded but not mapped
    empty,   ///< an empty host, as in file:///x or sc:///x
};

struct Host {
    HostKind kind = HostKind::empty;
    /// The host as a URL writes it: IPv4 dotted, IPv6 compressed in brackets.
    std::string text;
};

struct Url {
    /// Lower case, without the colon.
    std::string scheme;
    /// Percent-encoded user name and password; empty when absent.
    std::string username;
    std::string password;
    /// Absent for URLs without an authority (mailto:x, localhost:8080).
    std::optional<Host> host;
    /// Absent when not written or equal to the scheme's default port.
    std::optional<std::uint16_t> port;
    /// Set for URLs whose path is one opaque string (mailto:x); then
    /// `path_segments` is empty.
    std::optional<std::string> opaque_path;
    std::vector<std::string> path_segments;
    /// Without the leading "?" and "#"; absent when not written.
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    /// The serialised path: the opaque path, or "/" before each segment.
    std::string pathname() const;
    /// The host with ":port" when a port is kept; empty without a host.
    std::string host_and_port() const;
    /// The whole URL in its normalised form.
    std::string href() const;
    /// True when the origin is opaque, for every scheme other than http,
    /// https, ws, wss, ftp (and blob: wrapping one of those).
    bool has_opaque_origin() const;
    /// The ASCII serialisation of the origin ("https://host:8443"), or "null"
    /// when the origin is opaque.
    std::string origin() const;
};

/// Raised by `parse_or_throw`; the message says what was wrong.
class ParseError : public base::Error {
public:
    using base::Error::Error;
};

/// True for http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);

/// The default port of a special scheme; absent for file and other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

/// Parses an absolute URL; absent when the text is not one.
std::optional<Url> parse(std::string_view input);

/// The same, raising ParseError with the reason on failure.
Url parse_or_throw(std::string_view input);

/// Whether the host a URL's text names, as written (after the scheme's ":"
/// and the slashes, past any user info, without a port), could be a DNS
/// name by its length: 253 octets at most past one trailing dot, labels of
/// 63 at most. Cheap, and linear in the text: for refusing a URL that can
/// name none of our hosts before parse() maps its host, at a cost that grows
/// faster than its length.
bool written_host_fits_dns(std::string_view url);

/// `bytes` with each %XX escape (two hex digits) decoded to its byte; a
/// "%" without two hex digits after it stays as it is.
std::string percent_decode(std::string_view bytes);

}  // namespace base::url
