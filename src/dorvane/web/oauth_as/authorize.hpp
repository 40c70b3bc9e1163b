#pragma once
// The authorization endpoint's own helpers: its plain-text refusals, the
// redirects back to a client, and the consent page with its marker.

#include "dorvane/db/store.hpp"
#include "dorvane/web/oauth_as/oauth.hpp"
#include "dorvane/web/session.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dorvane::web::oauth_as {

/// The authorization request's query parameters; absent when not given.
struct AuthorizeParams {
    std::optional<std::string> response_type;
    std::optional<std::string> client_id;
    std::optional<std::string> redirect_uri;
    std::optional<std::string> code_challenge;
    std::optional<std::string> code_challenge_method;
    std::optional<std::string> state;
    std::optional<std::string> scope;
    std::optional<std::string> consent;
    /// The marker the consent form carries back.
    std::optional<std::string> consent_token;

    /// 400 for a parameter given twice.
    static AuthorizeParams read(const Request& request);
};

inline constexpr std::string_view consent_token_field = "consent_token";

/// The code_challenge a code takes: RFC 7636's 43 to 128 characters.
inline constexpr std::size_t min_code_challenge_chars = 43;
inline constexpr std::size_t max_code_challenge_chars = 128;
/// The longest scope a code takes, in bytes: room for many times the scopes
/// the service knows.
inline constexpr std::size_t max_scope_bytes = 256;

using QueryEntry = std::optional<std::pair<std::string_view, std::string_view>>;

/// `uri` with the present entries added to its query.
std::string append_query(std::string_view uri, std::initializer_list<QueryEntry> entries);

/// 400 "Bad Request: {reason}" in plain text.
Response bad_request(std::string_view reason);
/// 302 to the client's redirect URI with `error` and the request's state.
Response redirect_error(std::string_view redirect_uri, std::string_view error, const std::optional<std::string>& state);

/// What ties a consent answer to the page served to one signed-in browser
/// session for one request.
std::string consent_marker(const session::SessionSigner& signer, const session::BrowserSession& session,
                           const AuthorizeParams& params);
bool consent_marker_matches(const session::SessionSigner& signer, const session::BrowserSession& session,
                            const AuthorizeParams& params);

/// The consent page for a signed-in browser, status 200.
Response render_consent(const db::OAuthClient& client, const AuthorizeParams& params, std::string marker);

}  // namespace dorvane::web::oauth_as
