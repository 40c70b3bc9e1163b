#include "dorvane/web/same_origin.hpp"

#include "dorvane/web/templates.hpp"

#include "base/log.hpp"
#include "base/log/rate_limited.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace dorvane::web {
namespace {

// Whether the origin of `url` (an Origin value, or a Referer's page) is
// foreign: unreadable, opaque, or neither the public origin nor the one the
// request's Host addresses.
bool is_foreign(const HttpConfig& config, const net::server::Headers& headers, std::string_view url) {
    const std::string_view text = base::text::trim(url);
    const auto public_url = base::url::parse(config.public_base_url);
    const std::string own = public_url && !public_url->has_opaque_origin() ? public_url->origin() : "";
    // What a browser sends from our own pages needs no parse: the origin's
    // ASCII serialisation, or a page's URL, which starts with it and a "/".
    if (!own.empty() && text.starts_with(own) && (text.size() == own.size() || text[own.size()] == '/')) {
        return false;
    }
    // Our hosts are DNS names, so a longer one is none of ours; refused
    // before the parser's IDNA mapping, whose cost grows faster than its
    // length.
    if (!base::url::written_host_fits_dns(text)) {
        return true;
    }
    // The host is asked for first: a blob: URL has none, and the opaque
    // check would parse the URL inside it, host and all.
    const auto origin = base::url::parse(text);
    if (!origin || !origin->host || origin->has_opaque_origin()) {
        return true;
    }
    if (origin->origin() == own) {
        return false;
    }
    // Reached under another name than the public one (a local test, a
    // proxy that keeps Host): the browser's own target still has to match.
    const auto host = headers.first("Host");
    return !host || !base::text::equals_ignore_ascii_case(base::text::trim(*host), origin->host_and_port());
}

}  // namespace

bool is_cross_site(const HttpConfig& config, const net::server::Headers& headers) {
    if (const auto site = headers.first("Sec-Fetch-Site")) {
        const std::string value = base::text::ascii_lower(base::text::trim(*site));
        if (value == "cross-site" || value == "same-site") {
            return true;
        }
    }
    if (const auto origin = headers.first("Origin")) {
        return is_foreign(config, headers, *origin);
    }
    // A browser that leaves Origin out may still name the page it came from.
    if (const auto referer = headers.first("Referer")) {
        return is_foreign(config, headers, *referer);
    }
    return false;  // neither: not a browser's cross-origin form post
}

net::server::Layer same_origin_posts(std::shared_ptr<const AppState> state) {
    return [state](net::server::Request& request, const net::server::Handler& next)
               -> boost::asio::awaitable<net::server::Response> {
        if (request.method == "POST" && is_cross_site(state->config, request.headers)) {
            static base::log::RateLimited refused("dorvane::web", "cross-site form post refused");
            refused.warn({{"path", request.path}});
            co_return templates::error_page(403, "Forbidden: this form was sent from another site.");
        }
        co_return co_await next(request);
    };
}

}  // namespace dorvane::web
