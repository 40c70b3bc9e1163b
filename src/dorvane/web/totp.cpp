// The second factor: staging an authenticator, confirming it, and
// completing a pending sign-in with a TOTP or recovery code.

#include "dorvane/web/accounts.hpp"

#include "dorvane/totp.hpp"
#include "dorvane/web/cookies.hpp"
#include "dorvane/web/failures.hpp"
#include "dorvane/web/templates.hpp"

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log/rate_limited.hpp"
#include "base/text.hpp"
#include "net/server/extract.hpp"

namespace dorvane::web::accounts {
namespace log = base::log;
namespace {
// A redirect that passes no cookie, for answers that leave the browser's session as it is. Where
// the session has to go, totp_verify uses redirect_clearing_cookie instead.
Response to(std::string location) {
    return oauth_as::redirect_with_cookie(std::move(location), std::nullopt);
}

// The 15 minutes are fixed text, while the pause itself is set by second_factor_pause_seconds;
// change the two together.
constexpr std::string_view paused_text =
    "Too many wrong codes: this account's second factor is paused for 15 minutes. Try again after that.";

// After an accepted code. A failure here must not undo the sign-in; the
// count it leaves behind only shortens the next run of tries.
Task<void> forget_failures(const AppState& state, std::int64_t account_id) {
    try {
        co_await db::reset_totp_failures(state.db, account_id);
    } catch (const std::exception& error) {
        log::warn(log_target, "resetting second-factor tries failed",
                  {{"account_id", account_id}, {"error", base::error_line(error)}});
    }
}

// Shown both when a try is refused because a pause is already running and when a wrong code has
// just used up the last try.
Response paused_page() {
    return templates::render(429, templates::TotpVerifyTemplate{std::string(paused_text)});
}
}  // namespace

// Starts an enrolment: makes a secret, stages it encrypted, then shows it. Nothing is switched on
// here; totp_enrol does that once a code of this secret has been entered.
Task<Response> totp_enrol_form(State state, Request& request) {
    const auto signed_in = co_await current_session(*state, request.headers);
    if (!signed_in) {
        co_return to("/login");
    }
    const db::Account& account = signed_in->account;
    // A factor in force is re-enrolled only from the account page's link
    // served to this browser, so that no other page can start it.
    if (account.totp_enrolled_at) {
        const auto query = net::server::read_query(request, {{"reenrol", false}});
        const auto marker = query.get("reenrol");
        // The marker is checked against the current session, so one issued for another session
        // does not pass. A missing or wrong marker leads back to the account page before a secret
        // is made or stored.
        if (!marker || !is_reenrol_marker(*state, signed_in->session, *marker)) {
            co_return to("/account");
        }
    }
    const auto secret = totp::generate_secret();
    // Only the encrypted form is handed to the database. The clear secret stays in this request,
    // to be shown on the page.
    crypto::Bytes sealed = attempt("encrypting TOTP secret", [&] { return state->crypto.encrypt(secret); });
    co_await attempt("staging TOTP secret", [&] {
        // A factor in force stays in force until a code of the new secret is confirmed.
        return account.totp_enrolled_at ? db::stage_totp_reenrolment(state->db, account.id, std::move(sealed))
                                        : db::set_totp_secret(state->db, account.id, std::move(sealed));
    });
    co_return totp_enrol_page(*state, account, secret, "", 200);
}

// Confirms the staged secret with a first code, then switches the factor on, stores the recovery
// code hashes and signs the browser in. It needs a current account, so a sign-in still waiting for
// its second factor is finished in totp_verify instead.
Task<Response> totp_enrol(State state, Request& request) {
    const auto form = co_await CodeForm::read(request);
    const auto account = co_await current_account(*state, request.headers);
    if (!account) {
        co_return to("/login");
    }
    // Both conditions must hold for a re-enrolment: a factor in force and a pending secret beside
    // it. In every other case the account's own secret is checked, together with its last used
    // step.
    const bool reenrolment = account->totp_enrolled_at && account->totp_pending_secret_enc;
    const auto& sealed = reenrolment ? account->totp_pending_secret_enc : account->totp_secret_enc;
    const auto secret = decrypt_totp_secret(*state, account->id, sealed);
    // Without a readable secret there is nothing to check the code against, so the browser is sent
    // back to the form.
    if (!secret) {
        co_return to("/totp/enrol");
    }
    // A new secret has spent no step yet.
    const auto last_step = reenrolment ? std::nullopt : account->totp_last_step;
    // The result is the time step that the code matched, not just a yes or no. It is handed on to
    // enable_totp_with_codes together with the new state.
    const auto step = totp::verify_code(*secret, form.code, db::now_unix(), last_step);
    if (!step) {
        log::info(log_target, "TOTP enrolment code rejected", {{"account_id", account->id}});
        // Shows the same secret again, so an authenticator that has already been set up with it
        // stays usable for the next attempt.
        co_return totp_enrol_page(*state, *account, *secret,
                                  "That code is not valid. Check your device's clock and try the current code.", 400);
    }
    // The codes in clear are needed for the page below, while the database gets only their hashes.
    // Hashing has to come before the codes are moved into the template.
    auto codes = generate_recovery_codes();
    // Named, not temporaries: g++ 12 frees a temporary argument of a co_await twice.
    auto hashes = hash_codes(codes);
    // Only a re-enrolment passes a secret, which replaces the one in force. At a first enrolment
    // the secret is already stored as the account's own, so nullopt is passed.
    std::optional<crypto::Bytes> new_secret = reenrolment ? sealed : std::nullopt;
    co_await attempt("completing TOTP enrolment", [&] {
        return db::enable_totp_with_codes(state->db, account->id, std::move(new_secret), *step, std::move(hashes));
    });
    log::info(log_target, "TOTP enrolment completed", {{"account_id", account->id}});
    // Rendered only after the database has accepted the change, so no recovery codes are shown for
    // an enrolment that failed.
    auto page = templates::render(
        200, templates::RecoveryCodesTemplate{std::move(codes), pending_return_to(*state, request.headers).value_or("/account")});
    co_return reseal(*state, signed_in_session(account->id, account->session_epoch), std::move(page));
}

// Finishes a sign-in that waits for its second factor. The session, account and epoch checks come
// first, then the try is counted, and only then is the code compared, first as a TOTP code and
// after that as a recovery code. Either match ends in resume_signed_in.
Task<Response> totp_verify(State state, Request& request) {
    const auto form = co_await CodeForm::read(request);
    const auto session = request_session(*state, request.headers);
    const auto pending_id = session ? session->pending_account(db::now_unix()) : std::nullopt;
    if (!pending_id) {
        co_return to("/login");
    }
    auto return_to = pending_return_to(*state, request.headers);
    const auto account =
        co_await attempt("loading account", [&] { return db::get_account_by_id(state->db, *pending_id); });
    if (!account) {
        co_return oauth_as::redirect_clearing_cookie("/login");
    }
    // The account is loaded afresh, so a ban or a removed factor since the first step takes effect
    // here. The cookie is cleared because this pending sign-in can no longer be completed.
    if (!account->is_active() || !account->totp_enrolled_at) {
        // Static, so that the rate limit is shared by all requests; a plain local would start anew
        // with each one.
        static log::RateLimited not_enrolled(log_target,
                                             "second factor refused: account is not an active, enrolled account");
        not_enrolled.warn({{"account_id", account->id}, {"status", account->status}});
        co_return oauth_as::redirect_clearing_cookie("/login");
    }
    // The epoch in the session must equal the account's current one. A sign-in begun at epoch 3 is
    // refused once the account has moved to 4, even with a correct code.
    if (session->session_epoch != account->session_epoch) {
        static log::RateLimited superseded(log_target,
                                           "session rejected: superseded by a newer session epoch (forced logout)");
        superseded.warn({{"account_id", account->id}});
        co_return oauth_as::redirect_clearing_cookie("/login");
    }
    // Counted before the code is looked at, so guesses sent in parallel each use up a try and a
    // request that breaks off later has still paid for its own. Correct codes are counted too,
    // which is why forget_failures runs after an accepted one. An empty result means the account
    // is paused.
    const auto tries = co_await attempt("counting second-factor try", [&] {
        return db::start_second_factor_try(state->db, account->id, state->clock(), max_second_factor_failures,
                                           second_factor_pause_seconds);
    });
    if (!tries) {
        static log::RateLimited paused(log_target, "second factor refused: paused after too many wrong codes");
        paused.warn({{"account_id", account->id}});
        co_return paused_page();
    }

    bool stale_step = false;
    if (const auto secret = decrypt_totp_secret(*state, account->id, account->totp_secret_enc)) {
        if (const auto step = totp::verify_code(*secret, form.code, db::now_unix(), account->totp_last_step)) {
            // verify_code worked with the last step as loaded earlier, so two requests with the
            // same code can both get this far. The database decides between them: the one that
            // gets false must not sign in.
            const bool recorded = co_await attempt(
                "recording TOTP step", [&] { return db::record_totp_step(state->db, account->id, *step); });
            if (recorded) {
                co_await forget_failures(*state, account->id);
                log::info(log_target, "second factor accepted; local account signed in", {{"account_id", account->id}});
                co_return resume_signed_in(*state, account->id, account->session_epoch, std::move(return_to));
            }
            stale_step = true;  // a concurrent sign-in spent this step first
        }
    }
    // Input that did not match as a TOTP code may be a recovery code. It is trimmed and hashed
    // because only hashes are stored. A code that was right but already spent skips this and is
    // refused below.
    if (!stale_step) {
        const std::string hash = crypto::sha256_hex(base::text::trim(form.code));
        const bool redeemed = co_await attempt(
            "redeeming recovery code", [&] { return db::redeem_recovery_code(state->db, account->id, hash); });
        if (redeemed) {
            co_await forget_failures(*state, account->id);
            log::warn(log_target, "recovery code redeemed; local account signed in", {{"account_id", account->id}});
            co_return resume_signed_in(*state, account->id, account->session_epoch, std::move(return_to));
        }
    }
    // Makes the last wrong try announce the pause at once. If the limit were 5, a wrong code with
    // *tries at 4 would get the 401 page, and one at 5 the paused page.
    if (*tries >= max_second_factor_failures) {
        log::warn(log_target, "second factor paused: too many wrong codes", {{"account_id", account->id}});
        co_return paused_page();
    }
    log::info(log_target, "second factor refused: code not accepted", {{"account_id", account->id}});
    co_return templates::render(401, templates::TotpVerifyTemplate{"That code is not valid."});
}

}  // namespace dorvane::web::accounts
