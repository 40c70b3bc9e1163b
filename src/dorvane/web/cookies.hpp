#pragma once
// The session cookie's Set-Cookie values, the return-path guard, and the
// 302 answers that set or clear the cookie: the only way the front redirects.

#include "net/server/http.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace dorvane::web::oauth_as {

inline constexpr std::string_view session_cookie_name = "dorvane_session";

/// Not empty, begins with "/" but not "//", and holds "://" nowhere.
bool is_safe_local_path(std::string_view path);
/// "dorvane_session=TOKEN; Path=/; HttpOnly; Secure; SameSite=Lax".
std::string session_set_cookie(std::string_view token);
/// 302 to `location`, setting the cookie when a token is given.
net::server::Response redirect_with_cookie(std::string location, std::optional<std::string> token);
/// 302 to `location` with the Set-Cookie that deletes the session cookie.
net::server::Response redirect_clearing_cookie(std::string location);

}  // namespace dorvane::web::oauth_as
