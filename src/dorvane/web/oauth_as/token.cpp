// The token endpoint: code exchange with PKCE, and refresh-token rotation.

#include "dorvane/web/oauth_as/oauth.hpp"

#include "dorvane/crypto.hpp"
#include "dorvane/db/store.hpp"

#include "base/log.hpp"
#include "net/server/extract.hpp"

#include <fmt/format.h>

namespace dorvane::web::oauth_as {
namespace log = base::log;
namespace {
constexpr std::string_view target = "dorvane::web::oauth_as";

// Banned or otherwise inactive accounts get no tokens, whatever they hold.
Task<std::optional<Response>> refuse_inactive(const AppState& state, std::int64_t account_id) {
    std::optional<db::Account> account;
    try {
        account = co_await db::get_account_by_id(state.db, account_id);
    } catch (const std::exception& error) {
        co_return internal_error("loading account", error);
    }
    if (!account || !account->is_active()) {
        co_return invalid_grant("account is not active");
    }
    co_return std::nullopt;
}

Task<Response> token_authorization_code(const AppState& state, const net::server::FormData& form) {
    const auto code = form_field(form, "code");
    const auto client_id = form_field(form, "client_id");
    const auto verifier = form_field(form, "code_verifier");
    const auto redirect_uri = form_field(form, "redirect_uri");
    if (!code || !client_id || !verifier || !redirect_uri) {
        co_return oauth_json_error(400, "invalid_request",
                                   "code, client_id, code_verifier, and redirect_uri are required");
    }
    const std::string digest = crypto::sha256_hex(*code);
    const std::int64_t now = db::now_unix();
    std::optional<db::AuthorizationCode> row;
    try {
        row = co_await db::get_authorization_code(state.db, digest);
    } catch (const std::exception& error) {
        co_return internal_error("loading authorization code", error);
    }
    if (!row) {
        co_return invalid_grant("authorization code not found");
    }
    if (row->client_id != *client_id) {
        co_return invalid_grant("authorization code was issued to a different client");
    }
    if (row->redirect_uri != *redirect_uri) {
        co_return invalid_grant("redirect_uri does not match the authorization request");
    }
    if (!row->code_challenge || !crypto::verify_pkce_s256(*verifier, *row->code_challenge)) {
        co_return invalid_grant("PKCE verification failed");
    }
    bool consumed = false;
    try {
        consumed = co_await db::consume_authorization_code(state.db, digest, now);
    } catch (const std::exception& error) {
        co_return internal_error("consuming authorization code", error);
    }
    if (!consumed) {
        co_return invalid_grant("authorization code is expired or already used");
    }
    if (auto refused = co_await refuse_inactive(state, row->account_id)) {
        co_return std::move(*refused);
    }
    co_return co_await issue_token_pair(state, *client_id, row->account_id, row->scope, std::nullopt);
}

Task<Response> token_refresh(const AppState& state, const net::server::FormData& form) {
    const auto refresh_token = form_field(form, "refresh_token");
    const auto client_id = form_field(form, "client_id");
    if (!refresh_token || !client_id) {
        co_return oauth_json_error(400, "invalid_request", "refresh_token and client_id are required");
    }
    const std::string digest = crypto::sha256_hex(*refresh_token);
    const std::int64_t now = db::now_unix();
    std::optional<db::RefreshToken> row;
    try {
        row = co_await db::get_valid_refresh_token(state.db, digest, now);
    } catch (const std::exception& error) {
        co_return internal_error("loading refresh token", error);
    }
    if (!row) {
        co_return invalid_grant("refresh token is invalid, expired, or revoked");
    }
    if (row->client_id != *client_id) {
        co_return invalid_grant("refresh token was issued to a different client");
    }
    if (auto refused = co_await refuse_inactive(state, row->account_id)) {
        co_return std::move(*refused);
    }
    bool revoked = false;
    try {
        revoked = co_await db::revoke_refresh_token(state.db, digest);
    } catch (const std::exception& error) {
        co_return internal_error("revoking rotated refresh token", error);
    }
    if (!revoked) {
        // Another exchange of the same token rotated it first.
        co_return invalid_grant("refresh token is invalid, expired, or revoked");
    }
    co_return co_await issue_token_pair(state, *client_id, row->account_id, std::nullopt, digest);
}

}  // namespace

Task<Response> token(State state, Request& request) {
    const auto form = net::server::read_form(request, {{"grant_type", false},
                                                       {"code", false},
                                                       {"client_id", false},
                                                       {"code_verifier", false},
                                                       {"redirect_uri", false},
                                                       {"refresh_token", false}});
    const auto grant_type = form.get("grant_type");
    if (!grant_type) {
        co_return oauth_json_error(400, "invalid_request", "missing grant_type");
    }
    if (*grant_type == "refresh_token") {
        co_return co_await token_refresh(*state, form);
    }
    if (*grant_type == "authorization_code") {
        co_return co_await token_authorization_code(*state, form);
    }
    co_return oauth_json_error(400, "unsupported_grant_type", fmt::format("unsupported grant_type: {}", *grant_type));
}

Task<Response> issue_token_pair(const AppState& state, std::string client_id, std::int64_t account_id,
                                std::optional<std::string> scope, std::optional<std::string> rotated_from) {
    const std::int64_t now = db::now_unix();
    const std::string access_token = crypto::generate_token();
    const std::string refresh_token = crypto::generate_token();
    try {
        co_await db::insert_access_token(state.db, crypto::sha256_hex(access_token), client_id, account_id, scope,
                                         now + access_token_lifetime);
    } catch (const std::exception& error) {
        co_return internal_error("storing access token", error);
    }
    const bool rotated = rotated_from.has_value();
    try {
        co_await db::insert_refresh_token(state.db, crypto::sha256_hex(refresh_token), client_id, account_id,
                                          now + refresh_token_lifetime, std::move(rotated_from));
    } catch (const std::exception& error) {
        co_return internal_error("storing refresh token", error);
    }
    log::info(target, "issued access + refresh token pair",
              {{"account_id", account_id}, {"client_id", client_id}, {"rotated", rotated}});
    co_return token_success(access_token, refresh_token, scope);
}

}  // namespace dorvane::web::oauth_as
