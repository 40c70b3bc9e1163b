// Password change and account deletion.

#include "dorvane/web/accounts.hpp"

#include "dorvane/web/cookies.hpp"
#include "dorvane/web/failures.hpp"
#include "dorvane/web/templates.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

namespace dorvane::web::accounts {
namespace log = base::log;

// Works through a fixed order of checks: session, current password, then the length and the
// repetition of the new one. Each refusal after sign-in shows the account page again with status
// 400, before anything has been written.
Task<Response> change_password(State state, Request& request) {
    const auto form = co_await ChangePasswordForm::read(request);
    const auto signed_in = co_await current_session(*state, request.headers);
    if (!signed_in) {
        co_return oauth_as::redirect_with_cookie("/login", std::nullopt);
    }
    // Both references point into signed_in, which lives in the coroutine frame and so outlasts
    // every co_await below.
    const db::Account& account = signed_in->account;
    const session::BrowserSession& session = signed_in->session;
    // The costly hash check runs on the hashing pool. When the pool refuses the work, error_page
    // answers, so the "incorrect" message below is kept for a password that was really compared.
    if (!co_await password_matches(*state, request, form.current_password, account.password_hash, templates::error_page)) {
        log::info(log_target, "password change refused: wrong current password", {{"account_id", account.id}});
        co_return co_await render_account(*state, account, session, "", "Your current password is incorrect.", 400);
    }
    if (base::text::char_count(form.new_password) < min_password_len) {
        co_return co_await render_account(
            *state, account, session, "",
            fmt::format("Your new password must be at least {} characters.", min_password_len), 400);
    }
    if (form.new_password != form.new_password_confirm) {
        co_return co_await render_account(*state, account, session, "", "The two new passwords do not match.", 400);
    }
    std::string hash = co_await attempt("hashing new password", [&] {
        return hash_new_password(*state, request, form.new_password, templates::error_page);
    });
    // The store hands back the account's new epoch. It has to go into the renewed session, because
    // current_session turns away a cookie whose epoch differs from the account's.
    const std::int64_t epoch = co_await attempt(
        "updating password", [&] { return db::update_password(state->db, account.id, std::move(hash)); });
    log::info(log_target, "password changed", {{"account_id", account.id}});
    // The epoch moved, which ends every other browser session; this one
    // carries on under the new epoch.
    const auto renewed = signed_in_session(account.id, epoch);
    // Rendered under `renewed`, not `session`: the re-enrol link is tagged with the session's
    // epoch and issue time, so it must be built from the same session that reseal puts in the
    // cookie. A link made from the old session would no longer match.
    auto page = co_await render_account(*state, account, renewed, "Your password has been changed.", "", 200);
    co_return reseal(*state, renewed, std::move(page));
}

Task<Response> delete_account(State state, Request& request) {
    const auto form = co_await DeleteAccountForm::read(request);
    const auto signed_in = co_await current_session(*state, request.headers);
    if (!signed_in) {
        co_return oauth_as::redirect_with_cookie("/login", std::nullopt);
    }
    const db::Account& account = signed_in->account;
    // A valid session is not enough to delete the account; the password is asked for again.
    if (!co_await password_matches(*state, request, form.password, account.password_hash, templates::error_page)) {
        log::info(log_target, "account deletion refused: wrong password", {{"account_id", account.id}});
        co_return co_await render_account(*state, account, signed_in->session, "",
                                          "Enter your current password to delete your account.", 400);
    }
    co_await attempt("deleting account", [&] { return db::delete_account(state->db, account.id); });
    // Runs only once the deletion has succeeded, since a failed attempt leaves the handler by
    // exception and the account then keeps its access.
    state->cut_offs->cut_off(account.id);
    log::info(log_target, "account deleted", {{"account_id", account.id}});
    // The cookie now names an account that is gone. Clearing it spares later requests a lookup
    // that current_session would reject and log as an unknown account.
    co_return oauth_as::redirect_clearing_cookie("/login");
}

}  // namespace dorvane::web::accounts
