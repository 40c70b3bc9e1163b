#pragma once
// General-purpose layers for a Router: CORS, the readers' body limit, and the
// framework's own request logging.

#include "net/server/router.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net::server {

/// Logging target of `trace_http`.
inline constexpr std::string_view http_log_target = "net::http";

struct CorsOptions {
    /// Written in this order in preflight answers.
    std::vector<std::string> methods;
    /// Lower-case names.
    std::vector<std::string> headers;
};

/// Any origin: every answer carries `Access-Control-Allow-Origin: *`; a
/// preflight (OPTIONS with Access-Control-Request-Method) is answered here
/// without reaching the inner handler.
Layer cors(CorsOptions options);

/// Sets how much body the routes inside it accept, and what makes the
/// answer to a longer one when one comes (the framework's 413 by default).
/// An inner layer wins, so a route or service can narrow or widen what an
/// outer one set.
Layer body_limit(std::size_t bytes, BodyRefusal refusal = {});

/// Sets how long after its head a body of the routes inside it may take to
/// arrive, whatever its pace, in place of the server's own limit. An inner
/// layer wins.
Layer body_time_limit(std::chrono::milliseconds limit);

/// One debug span per request with a debug event when it starts and when
/// it ends (status, latency in ms); a 5xx answer is reported at error
/// level, unless it is a refusal at one of the service's bounds
/// (Response::refused_at_bound), which logs its own warning.
Layer trace_http();

}  // namespace net::server
