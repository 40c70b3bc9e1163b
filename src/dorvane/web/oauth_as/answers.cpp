// The answers the OAuth endpoints share.

#include "dorvane/web/oauth_as/oauth.hpp"

#include "base/json.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "net/server/extract.hpp"

namespace dorvane::web::oauth_as {
namespace log = base::log;
namespace {
constexpr std::string_view target = "dorvane::web::oauth_as";
}  // namespace

std::optional<std::string> form_field(const net::server::FormData& form, std::string_view name) {
    const auto value = form.get(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

Response oauth_json_error(std::uint16_t status, std::string_view error, std::string_view description) {
    log::warn(target, "oauth error response",
              {{"error", std::string(error)}, {"description", std::string(description)}, {"status", status}});
    base::json::Raw body = base::json::Raw::object();
    body["error"] = error;
    body["error_description"] = description;
    return Response::text(status, body.dump(), "application/json");
}

Response invalid_grant(std::string_view description) {
    return oauth_json_error(400, "invalid_grant", description);
}

Response internal_error(std::string_view context, const std::exception& error) {
    log::error(target, context, {{"error", base::error_line(error)}});
    return Response::text(500, "Internal Server Error");
}

Response token_success(const std::string& access_token, const std::string& refresh_token,
                       const std::optional<std::string>& scope) {
    base::json::Raw body = base::json::Raw::object();
    body["access_token"] = access_token;
    body["token_type"] = "Bearer";
    body["expires_in"] = access_token_lifetime;
    body["refresh_token"] = refresh_token;
    body["scope"] = scope ? *scope : std::string(default_scope);
    return Response::text(200, body.dump(), "application/json");
}

}  // namespace dorvane::web::oauth_as
