// The package registry as the update check and the self-update use it: the
// base URL's form, the version listing, the download URLs and the one way
// every registry request is sent.

#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/url.hpp"
#include "net/http_client.hpp"
#include "net/status.hpp"
#include "qorm/commands/version/version.hpp"

namespace qorm::commands::version {
namespace {

// Counts followed redirects, not requests: hops 0 to 9 may each move on, so one call sends at most
// 11 requests.
constexpr int max_redirects = 10;

// Accepts any number of trailing slashes, also none, so "x/pkg//" and "x/pkg" give the same URLs
// and the same package name. The result is a view into the argument and must not outlive it.
std::string_view without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

// Goes by the kind the URL parser found, not by the text alone: "127.0.0.1.example.com" is a
// domain and does not pass through the "127." prefix test. An IPv6 host keeps its brackets in the
// text.
bool is_loopback(const base::url::Host& host) {
    using base::url::HostKind;
    switch (host.kind) {
        case HostKind::ipv4: return host.text.starts_with("127.");
        case HostKind::ipv6: return host.text == "[::1]";
        case HostKind::domain: return host.text == "localhost";
        default: return false;
    }
}

// Plain http would let anyone on the path swap the listing, the download and
// its digest together; tests serve on a loopback address.
void require_fetchable(std::string_view url) {
    // A text that does not parse, or a URL without a host, is refused just like a wrong scheme.
    const auto parsed = base::url::parse(url);
    const bool allowed = parsed && parsed->host &&
                         (parsed->scheme == "https" || (parsed->scheme == "http" && is_loopback(*parsed->host)));
    if (!allowed) {
        throw base::Error(fmt::format(
            "refusing to fetch {}: the package registry is reached over https only (http only on a loopback host)",
            url));
    }
}

bool is_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The Location of a redirect against the URL that gave it.
std::optional<std::string> resolve_location(std::string_view current, std::string_view location) {
    // A Location that parses by itself is already absolute; the forms below need parts of the
    // current URL.
    if (const auto absolute = base::url::parse(location)) return absolute->href();
    const auto from = base::url::parse(current);
    if (!from) return std::nullopt;
    std::string joined;
    if (location.starts_with("//")) {
        // A location such as "//cdn.example/f" brings its own host and takes over only the scheme.
        joined = from->scheme + ":" + std::string(location);
    } else if (location.starts_with("/")) {
        joined = from->origin() + std::string(location);
    } else {
        // A relative path replaces what follows the last slash: "/a/b/c" with "d" gives "/a/b/d".
        // Without a slash, npos + 1 wraps to 0 and the kept part is empty.
        const std::string path = from->pathname();
        joined = from->origin() + path.substr(0, path.rfind('/') + 1) + std::string(location);
    }
    // Parsing the joined text again gives the caller a normalised href, which its scheme test
    // relies on.
    const auto parsed = base::url::parse(joined);
    if (!parsed) return std::nullopt;
    return parsed->href();
}

class StatusError : public base::Error {
public:
    using base::Error::Error;
};

}  // namespace

// The argument only selects the overload by its type; its value is not used.
const base::json::RecordSpec& json_record(const PackageEntry*) {
    using enum base::json::ReadRule;
    using enum base::json::WriteRule;
    using base::json::field;
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const auto spec = base::json::record<PackageEntry>("PackageEntry", {
                                                                                  field<&PackageEntry::name>("name", required, always),
                                                                                  field<&PackageEntry::version>("version", required, always),
                                                                              });
    return spec;
}

std::optional<std::string> base_package_name(std::string_view base) {
    const std::string_view trimmed = without_trailing_slashes(base);
    const auto slash = trimmed.rfind('/');
    // Without a slash the whole trimmed text is the name, so the result holds a value for every
    // input.
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string build_version_list_url(std::string_view base) {
    // The views below all point into base; nothing is copied until the final format.
    const std::string_view trimmed = without_trailing_slashes(base);
    constexpr std::string_view marker = "/api/packages/";
    const auto at = trimmed.find(marker);
    if (at == std::string_view::npos) {
        throw base::Error(fmt::format("update base {} is not a Generic Package URL (missing /api/packages/)", base));
    }
    // Everything before the marker is kept, so a registry served below a path prefix keeps that
    // prefix.
    const std::string_view origin = trimmed.substr(0, at);
    std::string_view rest = trimmed.substr(at + marker.size());
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto slash = rest.find('/');
        // Empty pieces are kept, so "acme//generic/qorm" yields four and is refused below. When no
        // slash is left, substr takes the whole rest.
        pieces.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (pieces.size() != 3 || pieces[0].empty() || pieces[1] != "generic" || pieces[2].empty()) {
        throw base::Error(fmt::format(
            "update base {} is not of the form https://<host>/api/packages/<owner>/generic/<name>", base));
    }
    return fmt::format("{}/api/v1/packages/{}?type=generic&q={}", origin, pieces[0], pieces[2]);
}

std::optional<base::semver::Version> parse_published_version(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    return base::semver::parse(text);
}

std::optional<base::semver::Version> max_published_version(std::span<const PackageEntry> listing,
                                                           std::optional<std::string_view> package) {
    std::optional<base::semver::Version> best;
    for (const PackageEntry& entry : listing) {
        // The comparison is exact, so an entry whose name merely contains the package's does not
        // count.
        if (package && entry.name != *package) continue;
        auto version = parse_published_version(entry.version);
        if (version && (!best || *version >= *best)) best = std::move(version);
    }
    return best;
}

std::string build_release_url(std::string_view base, std::string_view asset, const base::semver::Version& version) {
    return fmt::format("{}/v{}/{}", without_trailing_slashes(base), version.to_string(), asset);
}

std::string build_download_url(std::string_view base, std::string_view asset) {
    return fmt::format("{}/latest/{}", without_trailing_slashes(base), asset);
}

void throw_status(std::string context, std::uint16_t status, std::string_view url) {
    // The error is thrown and caught on the spot because rethrow_with_context works on the
    // exception being handled.
    try {
        throw StatusError(fmt::format("HTTP status {} for {}", net::status_text(status), url));
    } catch (...) {
        base::rethrow_with_context(std::move(context));
    }
}

// The url is taken by value: it must live in the coroutine across suspensions, and each followed
// redirect overwrites it.
boost::asio::awaitable<RegistryAnswer> registry_get(boost::asio::any_io_executor io, std::string url) {
    // Checks the first URL only; redirect targets meet the stricter https test in the loop.
    require_fetchable(url);
    // No time limit of ours: a large download on a slow line must finish.
    net::HttpClient http(io, net::HttpClient::Options{std::chrono::hours(24)});
    for (int hop = 0;; ++hop) {
        RegistryAnswer answer;
        std::optional<std::string> location;
        try {
            net::Request request;
            request.url = url;
            net::Response response = co_await http.send(std::move(request));
            answer.status = response.status;
            // Copied into a string of its own, since the response ends with this block while the
            // location is needed after it.
            if (auto value = response.header("Location")) location = std::string(*value);
            answer.body = std::move(response.body);
        } catch (const net::BodyError& error) {
            // The status had arrived before the body broke off, so it is kept and the caller
            // decides which of the two to report. The location is still unset here, so such an
            // answer is returned even when its status is a redirect.
            answer.status = error.status();
            answer.body_failure = std::current_exception();
        }
        // A redirect without a Location, or one past the limit, is handed back as an ordinary
        // answer with its 3xx status.
        if (!is_redirect(answer.status) || !location || hop >= max_redirects) co_return answer;
        const auto next = resolve_location(url, *location);
        // Even a loopback server may not redirect to http. The test can be a plain prefix because
        // resolve_location returned a normalised href.
        if (!next || !next->starts_with("https://")) {
            throw base::Error(fmt::format("refusing to follow the redirect from {} to {}: only https targets are followed",
                                          url, *location));
        }
        url = *next;
    }
}

boost::asio::awaitable<std::optional<base::semver::Version>> fetch_latest_version(boost::asio::any_io_executor io,
                                                                                  std::string base) {
    const std::string list_url = build_version_list_url(base);
    RegistryAnswer answer;
    try {
        answer = co_await registry_get(io, list_url);
    } catch (...) {
        base::rethrow_with_context(fmt::format("GET {}", list_url));
    }
    // Tested before body_failure, so an error page that broke off is still reported by its HTTP
    // status.
    if (answer.status >= 400 && answer.status <= 599) {
        throw_status(fmt::format("version list {}", list_url), answer.status, list_url);
    }
    const std::vector<PackageEntry> listing =
        base::with_context(fmt::format("parse version list from {}", list_url), [&] {
            // Rethrown inside with_context, so a broken body and malformed JSON carry the same
            // context.
            if (answer.body_failure) std::rethrow_exception(answer.body_failure);
            return base::json::read_text<std::vector<PackageEntry>>(answer.body);
        });
    co_return max_published_version(listing, base_package_name(base));
}

}  // namespace qorm::commands::version
