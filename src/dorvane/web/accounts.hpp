#pragma once
// Local accounts in the browser: the current-account rule, the page
// builders, the session redirects, and the handlers of sign-up, sign-in,
// the second factor, the account page, password change and deletion.

#include "dorvane/db/store.hpp"
#include "dorvane/web/app.hpp"
#include "dorvane/web/session.hpp"

#include "net/server/router.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::web::accounts {

/// The events of the account pages.
inline constexpr std::string_view log_target = "dorvane::web::accounts";

inline constexpr unsigned min_password_len = 12;
/// The longest address a new account takes, in bytes as stored (RFC 5321's
/// 254 octets); accounts made before the bound keep theirs.
inline constexpr std::size_t max_email_bytes = 254;
inline constexpr std::size_t recovery_code_count = 10;
/// Wrong second-factor codes in a row (TOTP and recovery codes alike) after
/// which the account's second factor refuses every code for the pause.
inline constexpr std::int64_t max_second_factor_failures = 5;
inline constexpr std::int64_t second_factor_pause_seconds = 15 * 60;

struct SignupForm {
    std::string email;
    std::string password;
    std::string password_confirm;
    static Task<SignupForm> read(const Request& request);
};
struct LoginForm {
    std::string email;
    std::string password;
    static Task<LoginForm> read(const Request& request);
};
struct CodeForm {
    std::string code;
    static Task<CodeForm> read(const Request& request);
};
struct ChangePasswordForm {
    std::string current_password;
    std::string new_password;
    std::string new_password_confirm;
    static Task<ChangePasswordForm> read(const Request& request);
};
struct DeleteAccountForm {
    std::string password;
    static Task<DeleteAccountForm> read(const Request& request);
};

// Shared layer.
/// A signed-in account and the browser session it was found by.
struct SignedIn {
    db::Account account;
    session::BrowserSession session;
};
/// The signed-in, active account whose epoch the session carries, with that
/// session; fails only with std::bad_alloc, none for any other failure.
Task<std::optional<SignedIn>> current_session(const AppState& state, const Headers& headers);
/// The account of current_session.
Task<std::optional<db::Account>> current_account(const AppState& state, const Headers& headers);
/// The account page as served under `session`, whose re-enrol link carries
/// the marker of that session; fails (a Failure) with "counting recovery
/// codes" or "checking upstream connection".
Task<Response> render_account(const AppState& state, const db::Account& account, const session::BrowserSession& session,
                              std::string notice, std::string error, std::uint16_t status);
/// The marker that GET /totp/enrol wants of an account whose second factor
/// is on: a tag of the browser session that was served the account page.
std::string reenrol_marker(const AppState& state, const session::BrowserSession& session);
/// Whether `marker` is that of `session`, compared in constant time.
bool is_reenrol_marker(const AppState& state, const session::BrowserSession& session, std::string_view marker);
Response login_page(std::uint16_t status, std::string error);
Response signup_page(std::uint16_t status, std::string error);
Response totp_enrol_page(const AppState& state, const db::Account& account, std::span<const std::uint8_t> secret,
                         std::string error, std::uint16_t status);
/// The session of a completed sign-in, issued now.
session::BrowserSession signed_in_session(std::int64_t account_id, std::int64_t epoch);
Response resume_signed_in(const AppState& state, std::int64_t account_id, std::int64_t epoch,
                          std::optional<std::string> return_to);
/// 302 to `location` with `session` sealed in the cookie; fails (a Failure)
/// with "sealing session", as does reseal.
Response seal_and_redirect(const AppState& state, const session::BrowserSession& session, std::string location);
/// `response` with `session` sealed in its Set-Cookie.
Response reseal(const AppState& state, const session::BrowserSession& session, Response response);
/// The browser session of the request's cookie, if it opens.
std::optional<session::BrowserSession> request_session(const AppState& state, const Headers& headers);
std::optional<std::string> pending_return_to(const AppState& state, const Headers& headers);
std::optional<std::int64_t> pending_account_id(const AppState& state, const Headers& headers);
bool is_plausible_email(std::string_view email);
/// Opens a sealed TOTP secret of the account; logs and gives none on failure.
std::optional<crypto::Bytes> decrypt_totp_secret(const AppState& state, std::int64_t account_id,
                                                 const std::optional<crypto::Bytes>& sealed);
std::vector<std::string> generate_recovery_codes();
std::vector<std::string> hash_codes(const std::vector<std::string>& codes);

/// The page a password check answers a refusal with: `status`, `error`.
using BusyPage = Response (*)(std::uint16_t status, std::string error);
/// The Argon2 hash of a new password, and whether `password` matches the
/// stored `phc`, worked out on the hashing pool, charged to the request's
/// client address (client_key). Refused instead (a Rejection with
/// `page` and Retry-After): 429 "Too many passwords are being checked from
/// your address right now. Try again in a few seconds." when the address
/// has its share of the queue waiting; 503 "Too many passwords are being
/// checked right now. Try again in a few seconds." when the queue is full;
/// 503 "The server is short of memory to check your password. Try again in
/// a few seconds." when the check cannot have its memory.
Task<std::string> hash_new_password(const AppState& state, const Request& request, const std::string& password,
                                    BusyPage page);
Task<bool> password_matches(const AppState& state, const Request& request, const std::string& password,
                            const std::string& phc, BusyPage page);

// Pages (GET), sign-out and regeneration.
Task<Response> signup_form(Request& request);
Task<Response> logout(Request& request);
Task<Response> login_form(State state, Request& request);
Task<Response> account_page(State state, Request& request);
Task<Response> totp_enrol_form(State state, Request& request);
Task<Response> totp_verify_form(State state, Request& request);
Task<Response> regenerate_recovery_codes(State state, Request& request);

// Form actions.
Task<Response> signup(State state, Request& request);
Task<Response> login(State state, Request& request);
Task<Response> totp_enrol(State state, Request& request);
Task<Response> totp_verify(State state, Request& request);
Task<Response> change_password(State state, Request& request);
Task<Response> delete_account(State state, Request& request);

}  // namespace dorvane::web::accounts
