/*
 * Both layers await the inner handler first and then set headers on its finished response, so
 * their values win over the handler's. One acts on HTML answers alone, the other on whatever comes
 * back.
 */
#include "dorvane/web/page_headers.hpp"

#include "base/text.hpp"

namespace dorvane::web {

using net::server::Handler;
using net::server::Request;
using net::server::Response;

net::server::Layer html_page_headers() {
    return [](Request& request, const Handler& next) -> boost::asio::awaitable<Response> {
        Response response = co_await next(request);
        const auto type = response.headers.first("Content-Type");
        // Lower-cased and matched by prefix, so "Text/HTML; charset=utf-8" counts. An answer
        // without a Content-Type is left as it is.
        if (type && base::text::ascii_lower(*type).starts_with("text/html")) {
            response.headers.set("Cache-Control", "no-store");
            response.headers.set("X-Frame-Options", "DENY");
            response.headers.set("Content-Security-Policy", "frame-ancestors 'none'");
        }
        co_return response;
    };
}

net::server::Layer no_store() {
    return [](Request& request, const Handler& next) -> boost::asio::awaitable<Response> {
        Response response = co_await next(request);
        response.headers.set("Cache-Control", "no-store");
        co_return response;
    };
}

}  // namespace dorvane::web
