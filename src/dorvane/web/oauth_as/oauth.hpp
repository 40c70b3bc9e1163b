#pragma once
// The OAuth authorization server: discovery documents, client registration,
// the authorization and token endpoints, and the answers they share.

#include "dorvane/web/app.hpp"

#include "base/json.hpp"
#include "net/server/http.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net::server {
class FormData;
}

namespace dorvane::web::oauth_as {

/// The events of the OAuth endpoints.
inline constexpr std::string_view log_target = "dorvane::web::oauth_as";

inline constexpr std::int64_t access_token_lifetime = 3600;
inline constexpr std::int64_t refresh_token_lifetime = 2592000;
inline constexpr std::string_view default_scope = "offline_access";

/// The assistant connector's published callbacks, admitted as whole strings.
inline constexpr std::string_view builtin_callbacks[] = {
    "https://claude.ai/api/mcp/auth_callback",
    "https://claude.com/api/mcp/auth_callback",
};

struct RegisterRequest {
    std::vector<std::string> redirect_uris;
    std::optional<std::string> client_name;
};
const base::json::RecordSpec& json_record(const RegisterRequest*);

Task<Response> protected_resource_metadata(State state, Request& request);
Task<Response> authorization_server_metadata(State state, Request& request);
/// Stores the client with its client address; past the state's
/// max_unclaimed_clients clients that no account took into use, the oldest
/// of the address holding the most goes.
Task<Response> register_client(State state, Request& request);
/// Bounds what one registration may send; a longer body is answered as
/// invalid client metadata, logged, and never read.
net::server::Layer registration_body_limit();
/// Takes one from the registrations that the request's client address may
/// still make this hour, before the body is read; past the bound, 429 with
/// Retry-After.
net::server::Layer registration_rate_limit(State state);
Task<Response> token(State state, Request& request);
Task<Response> authorize(State state, Request& request);

/// A built-in callback, or plain http on a loopback host.
bool is_allowed_redirect(std::string_view uri);
/// Whether `uri` is byte for byte one entry of the stored JSON list.
bool client_registered_redirect(std::string_view redirect_uris_json, std::string_view uri);

Response token_success(const std::string& access_token, const std::string& refresh_token,
                       const std::optional<std::string>& scope);
/// A field the reader found, as an owned text; absent when not given.
std::optional<std::string> form_field(const net::server::FormData& form, std::string_view name);
/// The JSON error answer, logged as a warning.
Response oauth_json_error(std::uint16_t status, std::string_view error, std::string_view description);
/// The same, not logged.
Response oauth_json_answer(std::uint16_t status, std::string_view error, std::string_view description);
Response invalid_grant(std::string_view description);
/// The writer of the endpoints that OAuth clients call (/token, /register):
/// a fault is 500 in plain text, a busy store 503 with the JSON error
/// temporarily_unavailable.
net::server::Layer client_failures();

}  // namespace dorvane::web::oauth_as
