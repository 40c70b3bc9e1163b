// The authorization endpoint: checks the client and its redirect URI, sends
// a signed-out browser through sign-in, asks for consent, and issues a
// single-use code for the PKCE S256 challenge.

#include "dorvane/web/oauth_as/authorize.hpp"

#include "dorvane/crypto.hpp"
#include "dorvane/web/accounts.hpp"
#include "dorvane/web/cookies.hpp"
#include "dorvane/web/failures.hpp"

#include "base/log.hpp"
#include "base/log/rate_limited.hpp"

#include <algorithm>

namespace dorvane::web::oauth_as {
namespace log = base::log;
namespace {
constexpr std::int64_t code_lifetime = 600;

// 43 to 128 characters of the unreserved set (RFC 7636, section 4.2): what
// a verifier's S256 challenge is, and what a code may store.
bool is_code_challenge(std::string_view challenge) {
    const auto unreserved = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    };
    return challenge.size() >= min_code_challenge_chars && challenge.size() <= max_code_challenge_chars &&
           std::ranges::all_of(challenge, unreserved);
}

// Past its bound an account loses the client it used least recently: as
// often as an account claims or grants, so rate-limited.
void log_account_clients_removed(std::int64_t removed, std::int64_t account_id, bool granted) {
    static log::RateLimited claimed(log_target, "removed the oauth client an account claimed least recently: an "
                                                "account keeps a bounded number it has not granted");
    static log::RateLimited granted_ones(log_target, "removed the oauth client an account granted least recently, "
                                                     "with its tokens: an account keeps a bounded number granted");
    for (std::int64_t i = 0; i < removed; ++i) {
        (granted ? granted_ones : claimed)
            .warn({{"account_id", account_id}, {"max_account_clients", db::max_account_clients}});
    }
}

// The browser goes to sign in and comes back to this very request.
Response sign_in_detour(const AppState& state, const std::optional<std::string>& raw_query, const std::string& client_id) {
    const session::BrowserSession detour{
        .return_to = raw_query ? std::optional<std::string>("/authorize?" + *raw_query) : std::nullopt,
        .account_id = std::nullopt,
        .session_epoch = 0,
        .pending_account_id = std::nullopt,
        .issued_at = db::now_unix(),
    };
    std::string sealed = attempt("sealing session", [&] { return detour.seal(state.signer); });
    log::info(log_target, "browser is not signed in; redirecting to the local sign-in page", {{"client_id", client_id}});
    return redirect_with_cookie("/login", std::move(sealed));
}

Task<Response> issue_code(const AppState& state, const AuthorizeParams& params, std::int64_t account_id) {
    const std::string code = crypto::generate_token();
    const std::string digest = crypto::sha256_hex(code);
    const std::int64_t removed = co_await attempt("issuing authorization code", [&] {
        return db::insert_authorization_code(state.db, digest, *params.client_id, account_id, *params.redirect_uri,
                                             *params.code_challenge, params.scope, db::now_unix() + code_lifetime);
    });
    log_account_clients_removed(removed, account_id, true);
    log::info(log_target, "consent granted; issued authorization code",
              {{"account_id", account_id}, {"client_id", *params.client_id}});
    const QueryEntry state_entry =
        params.state ? QueryEntry(std::pair{std::string_view("state"), std::string_view(*params.state)}) : std::nullopt;
    co_return redirect_with_cookie(
        append_query(*params.redirect_uri, {std::pair{std::string_view("code"), std::string_view(code)}, state_entry}),
        std::nullopt);
}

}  // namespace

Task<Response> authorize(State state, Request& request) {
    const auto params = AuthorizeParams::read(request);
    if (!params.client_id) {
        co_return bad_request("missing client_id");
    }
    if (!params.redirect_uri) {
        co_return bad_request("missing redirect_uri");
    }
    const auto client =
        co_await attempt("loading client", [&] { return db::get_oauth_client(state->db, *params.client_id); });
    if (!client) {
        co_return bad_request("unknown client_id");
    }
    const std::string& redirect_uri = *params.redirect_uri;
    if (!client_registered_redirect(client->redirect_uris, redirect_uri) || !is_allowed_redirect(redirect_uri)) {
        co_return bad_request("redirect_uri does not exactly match a registered, allowed callback");
    }
    if (params.response_type != "code") {
        co_return redirect_error(redirect_uri, "unsupported_response_type", params.state);
    }
    if (params.code_challenge_method != "S256" || !params.code_challenge || !is_code_challenge(*params.code_challenge)) {
        co_return redirect_error(redirect_uri, "invalid_request", params.state);
    }
    if (params.scope && params.scope->size() > max_scope_bytes) {
        co_return redirect_error(redirect_uri, "invalid_scope", params.state);
    }
    const auto account = co_await accounts::current_account(*state, request.headers);
    const auto session = account ? accounts::request_session(*state, request.headers) : std::nullopt;
    if (!account || !session) {
        co_return sign_in_detour(*state, request.query, *params.client_id);
    }
    if (!params.consent || !consent_marker_matches(state->signer, *session, params)) {
        // Claimed from now on: the sweep of unclaimed clients keeps it while
        // the page is open, however long. It counts as the account's, used now.
        const std::int64_t removed = co_await attempt(
            "claiming client", [&] { return db::claim_oauth_client(state->db, client->client_id, account->id); });
        log_account_clients_removed(removed, account->id, false);
        co_return render_consent(*client, params, consent_marker(state->signer, *session, params));
    }
    if (*params.consent == "granted") {
        co_return co_await issue_code(*state, params, account->id);
    }
    co_return redirect_error(redirect_uri, "access_denied", params.state);
}

}  // namespace dorvane::web::oauth_as
