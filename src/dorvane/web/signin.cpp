// Sign-up and sign-in.

#include "dorvane/web/accounts.hpp"

#include "dorvane/web/failures.hpp"

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log/rate_limited.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

namespace dorvane::web::accounts {
namespace log = base::log;
namespace {
// Shared by the unknown address, the wrong password and the inactive account, so the page's text
// does not tell which it was; the log does.
constexpr std::string_view refused = "Incorrect email or password.";

// The new account, or none when its email is taken.
Task<std::optional<db::Account>> create_unless_taken(const AppState& state, const std::string& email, std::string hash,
                                                     bool is_admin) {
    // A taken address is learnt from the failed insert, not from a lookup beforehand, which
    // another sign-up could overtake. Both kinds of failure are logged, but only a unique
    // violation becomes an empty result; other errors are passed on as failures of the request.
    try {
        co_return co_await db::create_account(state.db, email, std::move(hash), is_admin);
    } catch (const std::exception& error) {
        log::warn(log_target, "creating account failed", {{"error", base::error_line(error)}});
        if (!db::is_unique_violation(error)) {
            rethrow_as_failure("creating account");
        }
    }
    co_return std::nullopt;
}
}  // namespace

// Runs the cheap checks on the form first and hashes the password only once they have passed, then
// creates the account and signs it in.
Task<Response> signup(State state, Request& request) {
    const auto form = co_await SignupForm::read(request);
    // Bounded before lower-casing, which may lengthen it, so that a long one
    // costs nothing, and after, as it is stored.
    const std::string_view typed = base::text::trim(form.email);
    // An over-long address is kept as typed, so the single test below refuses it along with one
    // that grew past the limit in normalising.
    const std::string email = typed.size() <= max_email_bytes ? db::normalize_email(typed) : std::string(typed);
    if (email.size() > max_email_bytes) {
        co_return signup_page(400, fmt::format("Enter an email address of at most {} bytes.", max_email_bytes));
    }
    if (!is_plausible_email(email)) {
        co_return signup_page(400, "Enter a valid email address.");
    }
    if (base::text::char_count(form.password) < min_password_len) {
        co_return signup_page(400, fmt::format("Your password must be at least {} characters.", min_password_len));
    }
    if (form.password != form.password_confirm) {
        co_return signup_page(400, "The two passwords do not match.");
    }
    // The configured address goes through the same normalising as the typed one, so a difference
    // in case does not matter. Without a configured address nobody becomes administrator here.
    const bool is_admin = state->config.admin_email && db::normalize_email(*state->config.admin_email) == email;
    std::string hash =
        co_await attempt("hashing password", [&] { return hash_new_password(*state, request, form.password, signup_page); });
    const auto account = co_await create_unless_taken(*state, email, std::move(hash), is_admin);
    if (!account) {
        co_return signup_page(409, "That email cannot be used. If you already have an account, sign in instead.");
    }
    log::info(log_target, "local account created", {{"account_id", account->id}, {"is_admin", account->is_admin}});
    // The account is signed in at once, before it has a second factor. The return path is copied
    // into the new session so that it survives the detour through enrolment.
    auto session = signed_in_session(account->id, account->session_epoch);
    session.return_to = pending_return_to(*state, request.headers);
    co_return seal_and_redirect(*state, session, "/totp/enrol");
}

// Checks the address, the password and the account's status in that order, then either signs in or
// issues a pending session for the second factor.
Task<Response> login(State state, Request& request) {
    const auto form = co_await LoginForm::read(request);
    auto return_to = pending_return_to(*state, request.headers);
    const auto account =
        co_await attempt("loading account", [&] { return db::get_account_by_email(state->db, form.email); });
    if (!account) {
        log::info(log_target, "sign-in refused: no such account");
        co_return login_page(401, std::string(refused));
    }
    // Refers into the local account, which lives in the coroutine's frame and so outlasts the wait
    // below.
    const std::string& phc = account->password_hash;
    const bool matches = co_await password_matches(*state, request, form.password, phc, login_page);
    if (!matches) {
        log::info(log_target, "sign-in refused: wrong password", {{"account_id", account->id}});
        co_return login_page(401, std::string(refused));
    }
    // Tested after the password, so this log line appears only for someone who knew it. The
    // limiter is static: one is shared by all requests.
    if (!account->is_active()) {
        static log::RateLimited inactive(log_target, "sign-in refused: account is not active");
        inactive.warn({{"account_id", account->id}, {"status", account->status}});
        co_return login_page(401, std::string(refused));
    }
    if (account->totp_enrolled_at) {
        // The count of wrong codes stays: a new password sign-in buys no new guesses.
        log::info(log_target, "password accepted; second factor required", {{"account_id", account->id}});
        // With account_id empty, signed_in_account yields nothing for this session; only
        // pending_account does. Issued at 1000, it counts until 1599 and is refused from 1600.
        session::BrowserSession pending{
            .return_to = std::move(return_to),
            .account_id = std::nullopt,
            .session_epoch = account->session_epoch,
            .pending_account_id = account->id,
            .issued_at = db::now_unix(),
        };
        co_return seal_and_redirect(*state, pending, "/totp/verify");
    }
    log::info(log_target, "local account signed in", {{"account_id", account->id}});
    co_return resume_signed_in(*state, account->id, account->session_epoch, std::move(return_to));
}

}  // namespace dorvane::web::accounts
