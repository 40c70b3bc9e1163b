// The token endpoint: code exchange with PKCE, and refresh-token rotation.

#include "dorvane/web/oauth_as/oauth.hpp"

#include "dorvane/crypto.hpp"
#include "dorvane/db/store.hpp"
#include "dorvane/web/failures.hpp"

#include "base/error.hpp"
#include "base/log.hpp"
#include "net/server/extract.hpp"

#include <fmt/format.h>

namespace dorvane::web::oauth_as {
namespace log = base::log;
namespace {
// Banned or otherwise inactive accounts get no tokens, whatever they hold:
// they are refused (a Rejection) with invalid_grant.
Task<void> require_active(const AppState& state, std::int64_t account_id) {
    // A missing account and an inactive one get the same answer. The throw leaves the calling
    // exchange before it makes a pair or uses up the code or refresh token, so both are still
    // unspent after this refusal.
    const auto account =
        co_await attempt("loading account", [&] { return db::get_account_by_id(state.db, account_id); });
    if (!account || !account->is_active()) {
        throw net::server::Rejection(invalid_grant("account is not active"));
    }
}

// A pair made now: the texts for the answer, the digests for the store.
struct IssuedPair {
    std::string access_token;
    std::string refresh_token;
    // Holds digests in place of the token texts, so the texts cannot be had from the store once
    // the answer is sent.
    db::TokenPair stored;

    // To be called once the store has accepted the pair, since it logs the issue as done. The log
    // names the account and the client but no token; "rotated" is true when the pair replaces an
    // older refresh token.
    Response answer() const {
        log::info(log_target, "issued access + refresh token pair",
                  {{"account_id", stored.account_id},
                   {"client_id", stored.client_id},
                   {"rotated", stored.rotated_from.has_value()}});
        return token_success(access_token, refresh_token, stored.scope);
    }
};

// Makes a pair without storing it; it is worth nothing until a store call accepts its digests. A
// code exchange passes no rotated_from, a refresh passes the digest of the token it replaces.
IssuedPair new_pair(std::string client_id, std::int64_t account_id, std::optional<std::string> scope,
                    std::optional<std::string> rotated_from, std::optional<std::string> code_hash) {
    // One clock reading serves both lifetimes, so the two expiry times count from the same moment.
    const std::int64_t now = db::now_unix();
    IssuedPair pair{.access_token = crypto::generate_token(), .refresh_token = crypto::generate_token()};
    pair.stored = db::TokenPair{
        .access_hash = crypto::sha256_hex(pair.access_token),
        .refresh_hash = crypto::sha256_hex(pair.refresh_token),
        .client_id = std::move(client_id),
        .account_id = account_id,
        .scope = std::move(scope),
        .access_expires_at = now + access_token_lifetime,
        .refresh_expires_at = now + refresh_token_lifetime,
        .rotated_from = std::move(rotated_from),
        .code_hash = std::move(code_hash),
    };
    return pair;
}

// A code that could not be consumed may have been redeemed before: whoever
// replays it may hold that pair too, so every token of the grant goes (an
// expired, unused code gave none). The answer stays the refusal whatever
// this meets.
Task<void> revoke_replayed_code(const AppState& state, const std::string& digest) {
    try {
        const std::int64_t revoked = co_await db::revoke_tokens_of_code(state.db, digest);
        // A count of 0 is the plain case of a code that expired unused, which calls for no
        // warning.
        if (revoked > 0) {
            log::warn(log_target, "authorization code replayed; revoked the tokens it gave", {{"revoked", revoked}});
        }
    } catch (const std::exception& error) {
        // Logged and not passed on: an exception from here would keep the caller from its
        // invalid_grant answer.
        log::error(log_target, "revoking the tokens of a replayed authorization code", {{"error", base::error_line(error)}});
    }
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
    // The store is asked by digest, here and in the redeeming and revoking calls below, so the
    // code itself is not handed to it.
    const std::string digest = crypto::sha256_hex(*code);
    const std::int64_t now = db::now_unix();
    const auto row =
        co_await attempt("loading authorization code", [&] { return db::get_authorization_code(state.db, digest); });
    if (!row) {
        co_return invalid_grant("authorization code not found");
    }
    // This check and the next two come before the code is consumed: a caller with the code but the
    // wrong client, redirect URI or verifier can neither use it up nor reach the revocation below.
    if (row->client_id != *client_id) {
        co_return invalid_grant("authorization code was issued to a different client");
    }
    if (row->redirect_uri != *redirect_uri) {
        co_return invalid_grant("redirect_uri does not match the authorization request");
    }
    // A stored code without a challenge is refused as well, so PKCE cannot be left out.
    if (!row->code_challenge || !crypto::verify_pkce_s256(*verifier, *row->code_challenge)) {
        co_return invalid_grant("PKCE verification failed");
    }
    co_await require_active(state, row->account_id);
    IssuedPair issued = new_pair(*client_id, row->account_id, row->scope, std::nullopt, digest);
    // The result of this call decides, not the row read above: two exchanges of one code may both
    // have passed the checks by now. It also gets the time, as expiry has not been looked at
    // before.
    const bool consumed = co_await attempt("issuing tokens for authorization code", [&] {
        return db::redeem_authorization_code(state.db, digest, now, issued.stored);
    });
    if (!consumed) {
        co_await revoke_replayed_code(state, digest);
        co_return invalid_grant("authorization code is expired or already used");
    }
    co_return issued.answer();
}

Task<Response> token_refresh(const AppState& state, const net::server::FormData& form) {
    const auto refresh_token = form_field(form, "refresh_token");
    const auto client_id = form_field(form, "client_id");
    if (!refresh_token || !client_id) {
        co_return oauth_json_error(400, "invalid_request", "refresh_token and client_id are required");
    }
    const std::string digest = crypto::sha256_hex(*refresh_token);
    const std::int64_t now = db::now_unix();
    // The lookup takes the time, so an expired token gives no row, just as an unknown one does,
    // and both get one message.
    const auto row =
        co_await attempt("loading refresh token", [&] { return db::get_valid_refresh_token(state.db, digest, now); });
    if (!row) {
        co_return invalid_grant("refresh token is invalid, expired, or revoked");
    }
    if (row->client_id != *client_id) {
        co_return invalid_grant("refresh token was issued to a different client");
    }
    co_await require_active(state, row->account_id);
    // The code's digest is carried over unchanged. A code gives pair 1, which rotates into pair 2
    // and then pair 3; all three name the same code, so a later replay of it can revoke whichever
    // are left.
    IssuedPair issued = new_pair(*client_id, row->account_id, std::nullopt, digest, row->code_hash);
    // Both tokens of the new pair are discarded unless this returns true; the row read above may
    // be out of date by now.
    const bool rotated = co_await attempt(
        "rotating refresh token", [&] { return db::rotate_refresh_token(state.db, digest, issued.stored); });
    if (!rotated) {
        // Another exchange of the same token rotated it first.
        co_return invalid_grant("refresh token is invalid, expired, or revoked");
    }
    co_return issued.answer();
}

}  // namespace

// Reads the form once and hands it to the exchange for its grant. The fields listed are those of
// both grants together, and each exchange checks for its own: a refresh without a code is
// complete.
Task<Response> token(State state, Request& request) {
    // Named: g++ 12 mishandles a temporary list inside a co_await.
    auto reading = net::server::read_form(request, {{"grant_type", false},
                                                       {"code", false},
                                                       {"client_id", false},
                                                       {"code_verifier", false},
                                                       {"redirect_uri", false},
                                                       {"refresh_token", false}});
    const auto form = co_await std::move(reading);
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
    // A grant type that is present but unknown gets its own error code, apart from the
    // invalid_request for a missing one.
    co_return oauth_json_error(400, "unsupported_grant_type", fmt::format("unsupported grant_type: {}", *grant_type));
}

}  // namespace dorvane::web::oauth_as
