// The answers the OAuth endpoints share.

#include "dorvane/web/oauth_as/oauth.hpp"

#include "dorvane/web/failures.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/log/rate_limited.hpp"
#include "net/server/extract.hpp"

namespace dorvane::web::oauth_as {
namespace log = base::log;

std::optional<std::string> form_field(const net::server::FormData& form, std::string_view name) {
    const auto value = form.get(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// The body is built as a JSON value, not formatted text, so a quote or newline in the description
// is escaped by dump and cannot break the document.
Response oauth_json_answer(std::uint16_t status, std::string_view error, std::string_view description) {
    base::json::Raw body = base::json::Raw::object();
    body["error"] = error;
    body["error_description"] = description;
    return Response::text(status, body.dump(), "application/json");
}

Response oauth_json_error(std::uint16_t status, std::string_view error, std::string_view description) {
    // One static limiter serves all callers and error codes, so different errors share its rate.
    static log::RateLimited answered(log_target, "oauth error response");
    answered.warn({{"error", error}, {"description", description}, {"status", status}});
    return oauth_json_answer(status, error, description);
}

namespace {

Response internal_error() {
    return Response::text(500, "Internal Server Error");
}

// OAuth's own code for a server that cannot take the request now.
Response store_busy() {
    // Uses the unlogged variant because the failures layer has already logged the busy store as a
    // rate-limited warning; oauth_json_error would report it a second time. That layer also adds
    // Retry-After.
    return oauth_json_answer(503, "temporarily_unavailable",
                             "the service's store is busy with another writer; try again in a few seconds");
}

}  // namespace

net::server::Layer client_failures() {
    return failures(log_target, {.fault = internal_error, .busy = store_busy});
}

Response invalid_grant(std::string_view description) {
    return oauth_json_error(400, "invalid_grant", description);
}

Response token_success(const std::string& access_token, const std::string& refresh_token,
                       const std::optional<std::string>& scope) {
    base::json::Raw body = base::json::Raw::object();
    body["access_token"] = access_token;
    body["token_type"] = "Bearer";
    // In seconds: 3600 tells the client one hour, so the expiry stored for the token has to agree
    // with this constant.
    body["expires_in"] = access_token_lifetime;
    body["refresh_token"] = refresh_token;
    // Only an absent scope becomes "offline_access"; one that is present but empty is reported as
    // the empty string.
    body["scope"] = scope ? *scope : std::string(default_scope);
    return Response::text(200, body.dump(), "application/json");
}

}  // namespace dorvane::web::oauth_as
