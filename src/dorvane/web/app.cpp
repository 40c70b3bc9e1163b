/*
 * Assembles the web front's router and the small pieces around it: the public URL helpers, the
 * health check and the per-request log span. Each family of routes is built as its own router,
 * with its own failure writer and checks layered on, and build_router then merges them with the
 * routers its caller passes in. The layers every route shares are added after the merges. A layer
 * added later wraps those added earlier, so the order of the calls decides which check sees a
 * request first and which layer sees an answer last.
 */
#include "dorvane/web/app.hpp"

#include "dorvane/web/accounts.hpp"
#include "dorvane/web/admin/admin.hpp"
#include "dorvane/web/failures.hpp"
#include "dorvane/web/oauth_as/oauth.hpp"
#include "dorvane/web/page_headers.hpp"
#include "dorvane/web/same_origin.hpp"

#include "base/log.hpp"
#include "base/url.hpp"
#include "net/server/layers.hpp"

#include <fmt/format.h>

#include <chrono>

namespace asio = boost::asio;
using net::server::Request;
using net::server::Response;

namespace dorvane::web {

std::atomic<std::uint64_t> REQUEST_SEQ{1};

// Strips the slashes in a loop, so a base ending in "//" loses both, and one made of slashes alone
// ends up empty. The trusted proxies start as loopback; a caller that wants others sets the field
// on the result.
HttpConfig HttpConfig::make(std::string bind_addr, std::string database_url, std::string public_base_url,
                            std::optional<std::string> admin_email) {
    while (!public_base_url.empty() && public_base_url.back() == '/') {
        public_base_url.pop_back();
    }
    return HttpConfig{std::move(bind_addr), std::move(database_url), std::move(public_base_url), std::move(admin_email),
                      loopback_proxies()};
}

// Trims the base again because HttpConfig is a plain struct whose fields can be filled without
// make. A base "b/" with the path "//x" gives "b/x", and an empty path gives "b/".
std::string HttpConfig::public_url(std::string_view path) const {
    while (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    std::string_view base = public_base_url;
    while (base.ends_with('/')) {
        base.remove_suffix(1);
    }
    return fmt::format("{}/{}", base, path);
}

// Gives nothing when the URL does not parse, has no host or has an empty one, so a caller must
// handle a base URL without an authority.
std::optional<std::string> public_authority(std::string_view public_base_url) {
    const auto url = base::url::parse(public_base_url);
    if (!url || !url->host || url->host->text.empty()) {
        return std::nullopt;
    }
    return url->host_and_port();
}

asio::awaitable<Response> healthz(Request&) {
    co_return Response::text(200, "ok");
}

asio::awaitable<Response> trace_requests(Request& request, const net::server::Handler& next) {
    namespace log = base::log;
    // fetch_add returns the value before the increment, so the first request gets 1. Relaxed order
    // is enough: the ids need only differ, and no other data is published through the counter.
    const std::uint64_t id = REQUEST_SEQ.fetch_add(1, std::memory_order_relaxed);
    // Health checks log at debug, so that frequent probes do not crowd real requests out of the
    // info log.
    const bool health = request.path == "/healthz";
    const auto level = health ? log::Level::debug : log::Level::info;
    const auto span = log::span(level, "dorvane::web", "http_request",
                                {{"request_id", id}, {"method", request.method}, {"path", request.path}});
    // The steady clock never goes back, so a change of the system time cannot make the latency
    // negative and wrap it in the unsigned cast.
    const auto start = std::chrono::steady_clock::now();
    Response response = co_await next(request);
    const auto latency = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // Entered only around its own event for now: a span may not stay current across a suspension.
    const auto entered = span.enter();
    log::event(level, "dorvane::web", "handled request", {{"status", response.status}, {"latency_ms", latency}});
    co_return response;
}

namespace {

using StateHandler = asio::awaitable<Response> (*)(std::shared_ptr<const AppState>, Request&);

// Adapts a handler that needs the state to the router's one-argument form. The closure holds a
// shared_ptr, so the state lives as long as the route does, and the handler takes its own copy by
// value, which lasts across its suspensions. The request is passed by reference and must outlive
// the awaitable.
net::server::Handler bind(const std::shared_ptr<const AppState>& state, StateHandler handler) {
    return [state, handler](Request& request) { return handler(state, request); };
}

// The browser pages of local accounts, their failures answered with the
// error page; every POST goes through the same-origin check.
net::server::Router account_routes(const std::shared_ptr<const AppState>& state) {
    namespace a = accounts;
    net::server::Router router;
    router.route("/signup", "GET", a::signup_form)
        .route("/signup", "POST", bind(state, a::signup))
        .route("/login", "GET", bind(state, a::login_form))
        .route("/login", "POST", bind(state, a::login))
        .route("/logout", "POST", a::logout)
        .route("/account", "GET", bind(state, a::account_page))
        .route("/account/password", "POST", bind(state, a::change_password))
        .route("/account/delete", "POST", bind(state, a::delete_account))
        .route("/account/recovery-codes", "POST", bind(state, a::regenerate_recovery_codes))
        .route("/totp/enrol", "GET", bind(state, a::totp_enrol_form))
        .route("/totp/enrol", "POST", bind(state, a::totp_enrol))
        .route("/totp/verify", "GET", bind(state, a::totp_verify_form))
        .route("/totp/verify", "POST", bind(state, a::totp_verify));
    router.layer(page_failures(a::log_target));
    // Added after page_failures and so outside it: a POST from another origin is refused before a
    // handler or its failure writer runs.
    router.layer(same_origin_posts(state));
    return router;
}

// The OAuth endpoints, their failures answered in plain text (a busy store
// at /token and /register as an OAuth JSON error): clients call them from
// other origins, so no same-origin refusal here. Answers that carry a
// client id or tokens, failures too, are never stored by a cache.
net::server::Router oauth_routes(const std::shared_ptr<const AppState>& state) {
    namespace o = oauth_as;
    // Kept as a router of its own so that the body limit and the rate limit bear on /register
    // alone, not on /token, which shares only the layers added after the merge.
    net::server::Router registration;
    registration.route("/register", "POST", bind(state, o::register_client));
    registration.layer(o::registration_body_limit());
    // Outermost: a refused registration costs its head alone.
    registration.layer(o::registration_rate_limit(state));
    net::server::Router credentials;
    credentials.route("/token", "POST", bind(state, o::token));
    credentials.merge(std::move(registration));
    credentials.layer(o::client_failures());
    // Outside client_failures, so the answers that layer writes for failures pass through here as
    // well.
    credentials.layer(no_store());
    net::server::Router router;
    router.route("/.well-known/oauth-protected-resource", "GET", bind(state, o::protected_resource_metadata))
        .route("/.well-known/oauth-authorization-server", "GET", bind(state, o::authorization_server_metadata))
        .route("/authorize", "GET", bind(state, o::authorize));
    // Layered before the credentials are merged, so it wraps the three routes above; /token and
    // /register arrive with client_failures already around them.
    router.layer(text_failures(o::log_target));
    router.merge(std::move(credentials));
    return router;
}

// The administrators' pages, their failures answered with the error page;
// their POSTs go through the same-origin check too.
net::server::Router admin_routes(const std::shared_ptr<const AppState>& state) {
    namespace a = admin;
    net::server::Router router;
    router.route("/admin", "GET", bind(state, a::dashboard))
        .route("/admin/accounts", "GET", bind(state, a::dashboard))
        .route("/admin/accounts/ban", "POST", bind(state, a::account_ban))
        .route("/admin/accounts/unban", "POST", bind(state, a::account_unban))
        .route("/admin/accounts/force-logout", "POST", bind(state, a::account_force_logout))
        .route("/admin/accounts/reset-totp", "POST", bind(state, a::account_reset_totp))
        .route("/admin/accounts/delete", "POST", bind(state, a::account_delete))
        .route("/admin/settings", "POST", bind(state, a::settings_set));
    router.layer(page_failures(a::log_target));
    // Outermost here as in account_routes, so a cross-origin POST never reaches an admin action.
    // The administrator check itself is not a layer: the handlers run it.
    router.layer(same_origin_posts(state));
    return router;
}

}  // namespace

// Takes the two passed routers by value and moves them in. They are merged before any shared layer
// is added, so their routes get the same page headers, CORS, body limit and tracing as the front's
// own.
net::server::Router build_router(std::shared_ptr<const AppState> state, net::server::Router protected_routes,
                                 net::server::Router extra) {
    net::server::Router router;
    router.route("/healthz", "GET", healthz);
    router.merge(account_routes(state));
    router.merge(oauth_routes(state));
    router.merge(admin_routes(state));
    router.merge(std::move(protected_routes));
    router.merge(std::move(extra));
    router.layer(html_page_headers());
    // A browser sends a cross-origin request with an Authorization header only if the preflight
    // answer allows that header, so bearer clients in a page depend on this list.
    router.layer(net::server::cors({.methods = {"GET", "POST", "OPTIONS"}, .headers = {"authorization", "content-type"}}));
    router.layer(net::server::trace_http());
    // 4 * 1024 * 1024 is 4194304 bytes. The limit set on /register lies further in and applies as
    // well.
    router.layer(net::server::body_limit(4 * 1024 * 1024));
    // Must stay last: as the outermost layer it times all the others and logs the answers they
    // give without calling a handler.
    router.layer(trace_requests);
    return router;
}

}  // namespace dorvane::web
