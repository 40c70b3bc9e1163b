// The account pages that show a form or a result: sign-up and sign-in
// forms, the account page, sign-out, the second-factor form and the
// regeneration of recovery codes.

#include "dorvane/web/accounts.hpp"

#include "dorvane/web/cookies.hpp"
#include "dorvane/web/failures.hpp"
#include "dorvane/web/templates.hpp"

#include "base/log.hpp"

namespace dorvane::web::accounts {
namespace log = base::log;
namespace {
Response to_login() {
    return oauth_as::redirect_with_cookie("/login", std::nullopt);
}
}  // namespace

Task<Response> signup_form(Request&) {
    co_return signup_page(200, "");
}

// Needs no state because the session lives in the cookie. The account's epoch is not moved, so its
// sessions in other browsers carry on; ending those takes an epoch change, as change_password
// does.
Task<Response> logout(Request&) {
    log::info(log_target, "browser session ended");
    co_return oauth_as::redirect_clearing_cookie("/login");
}

// A visitor who is already signed in gets the account page straight from this address, without a
// redirect.
Task<Response> login_form(State state, Request& request) {
    const auto signed_in = co_await current_session(*state, request.headers);
    if (signed_in) {
        co_return co_await render_account(*state, signed_in->account, signed_in->session, "", "", 200);
    }
    co_return login_page(200, "");
}

Task<Response> account_page(State state, Request& request) {
    const auto signed_in = co_await current_session(*state, request.headers);
    if (!signed_in) {
        co_return to_login();
    }
    co_return co_await render_account(*state, signed_in->account, signed_in->session, "", "", 200);
}

Task<Response> totp_verify_form(State state, Request& request) {
    // Asks for a pending account, not a signed-in one: at this stage the session names who is
    // signing in, but current_session does not yet accept it.
    if (!pending_account_id(*state, request.headers)) {
        co_return to_login();
    }
    co_return templates::render(200, templates::TotpVerifyTemplate{});
}

Task<Response> regenerate_recovery_codes(State state, Request& request) {
    const auto signed_in = co_await current_session(*state, request.headers);
    if (!signed_in) {
        co_return to_login();
    }
    const db::Account& account = signed_in->account;
    // Without an enrolled authenticator there is nothing for the codes to back up, so the request
    // stops before any are generated.
    if (!account.totp_enrolled_at) {
        co_return co_await render_account(
            *state, account, signed_in->session, "",
            "Turn on two-factor authentication first; recovery codes back up an authenticator.", 400);
    }
    auto codes = generate_recovery_codes();
    auto hashes = hash_codes(codes);  // named: g++ 12 frees a temporary argument of a co_await twice
    // Only the hashes go to the store, and they go first. If that fails, the exception keeps the
    // page from showing codes that would not work.
    co_await attempt("regenerating recovery codes",
                     [&] { return db::replace_recovery_codes(state->db, account.id, std::move(hashes)); });
    log::info(log_target, "recovery codes regenerated", {{"account_id", account.id}});
    // The plain codes exist only in this request and are moved into the page, so this is the one
    // time they can be read; afterwards only hashes remain.
    co_return templates::render(200, templates::RecoveryCodesTemplate{std::move(codes), "/account"});
}

}  // namespace dorvane::web::accounts
