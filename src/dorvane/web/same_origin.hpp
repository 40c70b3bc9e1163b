#pragma once
// Cross-site form posts are refused: a page elsewhere must not be able to
// drive a signed-in browser's state-changing POSTs.

#include "dorvane/web/app.hpp"

#include <memory>

namespace dorvane::web {

/// True when Sec-Fetch-Site is "cross-site" or "same-site", or an Origin
/// header names an origin that is neither the public base URL's nor the
/// one the request's Host header addresses ("null" included), or, without
/// an Origin header, the Referer's origin is such an origin.
bool is_cross_site(const HttpConfig& config, const net::server::Headers& headers);

/// Answers a cross-site POST 403 with the error page; other methods pass.
net::server::Layer same_origin_posts(std::shared_ptr<const AppState> state);

}  // namespace dorvane::web
