/*
 * Builds the session cookie's header text and the 302 answers around it. One redirect sets the
 * cookie or leaves it alone, the other expires it.
 */
#include "dorvane/web/cookies.hpp"

#include <fmt/format.h>

namespace dorvane::web::oauth_as {

bool is_safe_local_path(std::string_view path) {
    return path.starts_with('/') && !path.starts_with("//") && path.find("://") == std::string_view::npos;
}

std::string session_set_cookie(std::string_view token) {
    return fmt::format("{}={}; Path=/; HttpOnly; Secure; SameSite=Lax", session_cookie_name, token);
}

net::server::Response redirect_with_cookie(std::string location, std::optional<std::string> token) {
    auto response = net::server::Response::empty(302);
    response.headers.add("Location", std::move(location));
    // Without a token no Set-Cookie goes out, so the browser keeps the session cookie it has; the
    // redirects back to an OAuth client pass none.
    if (token) {
        response.headers.add("Set-Cookie", session_set_cookie(*token));
    }
    return response;
}

net::server::Response redirect_clearing_cookie(std::string location) {
    auto response = net::server::Response::empty(302);
    response.headers.add("Location", std::move(location));
    // Name and Path must stay equal to those in session_set_cookie, or the browser would keep the
    // old cookie beside this one.
    response.headers.add("Set-Cookie", fmt::format("{}=; Path=/; HttpOnly; Secure; SameSite=Lax; Max-Age=0; Expires=Thu, "
                                                   "01 Jan 1970 00:00:00 GMT",
                                                   session_cookie_name));
    return response;
}

}  // namespace dorvane::web::oauth_as
