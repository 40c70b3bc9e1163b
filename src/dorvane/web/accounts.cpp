// The accounts module's shared layer: forms, the current account, page
// builders, session redirects, and the small helpers the handlers share.

#include "dorvane/web/accounts.hpp"

#include "dorvane/totp.hpp"
#include "dorvane/web/cookies.hpp"
#include "dorvane/web/failures.hpp"
#include "dorvane/web/templates.hpp"

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log/rate_limited.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "net/server/extract.hpp"
#include "sys/random.hpp"

#include <fmt/format.h>

#include <new>

namespace dorvane::web::accounts {
namespace log = base::log;

// The names taken must be the names listed for reading. The braces fill the struct by position,
// and as its members are all strings, a swapped pair would compile and put a password in the wrong
// field.
Task<SignupForm> SignupForm::read(const Request& request) {
    // Named: g++ 12 mishandles a temporary list inside a co_await.
    auto reading = net::server::read_form(request, {{"email"}, {"password"}, {"password_confirm"}});
    auto form = co_await std::move(reading);
    co_return SignupForm{form.take("email"), form.take("password"), form.take("password_confirm")};
}

Task<LoginForm> LoginForm::read(const Request& request) {
    // Named: g++ 12 mishandles a temporary list inside a co_await.
    auto reading = net::server::read_form(request, {{"email"}, {"password"}});
    auto form = co_await std::move(reading);
    co_return LoginForm{form.take("email"), form.take("password")};
}

Task<CodeForm> CodeForm::read(const Request& request) {
    // Named: g++ 12 mishandles a temporary list inside a co_await.
    auto reading = net::server::read_form(request, {{"code"}});
    auto form = co_await std::move(reading);
    co_return CodeForm{form.take("code")};
}

Task<ChangePasswordForm> ChangePasswordForm::read(const Request& request) {
    // Named: g++ 12 mishandles a temporary list inside a co_await.
    auto reading = net::server::read_form(request, {{"current_password"}, {"new_password"}, {"new_password_confirm"}});
    auto form = co_await std::move(reading);
    // Filled by position as well: the order must stay current, new, confirmation, as the struct
    // declares them.
    co_return ChangePasswordForm{form.take("current_password"), form.take("new_password"),
                                 form.take("new_password_confirm")};
}

Task<DeleteAccountForm> DeleteAccountForm::read(const Request& request) {
    // Named: g++ 12 mishandles a temporary list inside a co_await.
    auto reading = net::server::read_form(request, {{"password"}});
    auto form = co_await std::move(reading);
    co_return DeleteAccountForm{form.take("password")};
}

// Says only that the cookie opens, not that anyone is signed in. The same session type also
// carries a pending account or a return path, so callers go on to check the part they need.
std::optional<session::BrowserSession> request_session(const AppState& state, const Headers& headers) {
    const auto token = net::server::cookie_value(headers, oauth_as::session_cookie_name);
    if (!token) {
        return std::nullopt;
    }
    try {
        return session::BrowserSession::open(state.signer, *token);
    } catch (const std::exception&) {
        return std::nullopt;  // forged or unreadable: the same as no cookie
    }
}

Task<std::optional<db::Account>> current_account(const AppState& state, const Headers& headers) {
    auto signed_in = co_await current_session(state, headers);
    if (!signed_in) {
        co_return std::nullopt;
    }
    co_return std::move(signed_in->account);
}

// A request counts as signed in only when every link holds: the cookie opens, the session names an
// account at the present time, that account loads and is active, and the epochs agree. A break in
// the chain gives none, so handlers treat all of these cases as signed out and only the log tells
// them apart.
Task<std::optional<SignedIn>> current_session(const AppState& state, const Headers& headers) {
    auto session = request_session(state, headers);
    if (!session) {
        co_return std::nullopt;
    }
    const auto id = session->signed_in_account(db::now_unix());
    if (!id) {
        co_return std::nullopt;
    }
    std::optional<db::Account> account;
    // std::bad_alloc is itself a std::exception, so its handler has to stay first; in the other
    // order a memory shortage would pass for a signed-out user.
    try {
        account = co_await db::get_account_by_id(state.db, *id);
    } catch (const std::bad_alloc&) {
        // Not signed out for it: the connection answers 503 with Retry-After.
        throw;
    } catch (const std::exception& error) {
        log::error(log_target, "loading session account", {{"error", base::error_line(error)}});
        co_return std::nullopt;
    }
    if (!account) {
        // Static, so that one limiter per reason is shared by all requests. A browser can send the
        // same stale cookie with each request, and a limiter made afresh each time would hold
        // nothing back.
        static log::RateLimited unknown(log_target, "session rejected: unknown account");
        unknown.warn({{"account_id", *id}});
        co_return std::nullopt;
    }
    if (!account->is_active()) {
        static log::RateLimited inactive(log_target, "session rejected: account is not active");
        inactive.warn({{"account_id", *id}, {"status", account->status}});
        co_return std::nullopt;
    }
    // This is how sessions are ended without a list of them: a cookie sealed at epoch 3 stops
    // working once the account moves to 4. Any difference rejects, not just a lower number.
    if (account->session_epoch != session->session_epoch) {
        static log::RateLimited superseded(log_target,
                                           "session rejected: superseded by a newer session epoch (forced logout)");
        superseded.warn({{"account_id", *id}});
        co_return std::nullopt;
    }
    co_return SignedIn{std::move(*account), std::move(*session)};
}

namespace {
// The one definition of what a marker covers, used both to make and to check it. Account 7 at
// epoch 3 issued at 1000 gives the lines "dorvane re-enrol", 7, 3 and 1000. The line breaks keep
// neighbouring numbers from running together, and the first line sets these tags apart from tags
// over other data. A change of layout invalidates the links on pages already served.
std::string reenrol_data(const session::BrowserSession& session) {
    return fmt::format("dorvane re-enrol\n{}\n{}\n{}\n", session.account_id.value_or(0), session.session_epoch,
                       session.issued_at);
}
}  // namespace

// Nothing is stored for a marker. It lapses by itself when the browser gets a session with another
// epoch or issue time, since the tagged text is then different.
std::string reenrol_marker(const AppState& state, const session::BrowserSession& session) {
    return state.signer.tag(reenrol_data(session));
}

bool is_reenrol_marker(const AppState& state, const session::BrowserSession& session, std::string_view marker) {
    return state.signer.tag_matches(reenrol_data(session), marker);
}

// `session` must be the one the browser will hold when it follows the re-enrol link, which matters
// when the response also changes the cookie. Handlers pass an empty string for whichever of notice
// and error does not apply. Both lookups finish before rendering, so a failure in either gives no
// partly filled page.
Task<Response> render_account(const AppState& state, const db::Account& account, const session::BrowserSession& session,
                              std::string notice, std::string error, std::uint16_t status) {
    const std::int64_t unused = co_await attempt(
        "counting recovery codes", [&] { return db::count_unused_recovery_codes(state.db, account.id); });
    const bool connected = co_await attempt(
        "checking upstream connection", [&] { return state.upstream->is_connected(state.db, account.id); });
    co_return templates::render(status, templates::AccountTemplate{
                                             .email = account.email,
                                             .settings_path = state.upstream->settings_path(),
                                             .reenrol_path = "/totp/enrol?reenrol=" + reenrol_marker(state, session),
                                             .notice = std::move(notice),
                                             .error = std::move(error),
                                             .unused_recovery_codes = unused,
                                             .min_password_len = min_password_len,
                                             .is_admin = account.is_admin,
                                             .totp_enabled = account.totp_enrolled_at.has_value(),
                                             .upstream_connected = connected,
                                         });
}

Response login_page(std::uint16_t status, std::string error) {
    return templates::render(status, templates::LoginTemplate{std::move(error)});
}

Response signup_page(std::uint16_t status, std::string error) {
    return templates::render(status, templates::SignupTemplate{std::move(error), min_password_len});
}

Response totp_enrol_page(const AppState& state, const db::Account& account, std::span<const std::uint8_t> secret,
                         std::string error, std::uint16_t status) {
    // The app labels its entry with this name. The host of the public base URL is preferred, and
    // the fixed name remains when that URL does not parse or has no host.
    std::string issuer = "dorvane";
    if (const auto url = base::url::parse(state.config.public_base_url); url && url->host && !url->host->text.empty()) {
        issuer = url->host->text;
    }
    // The secret is given twice, as Base32 text and inside the URI, and both come from the same
    // bytes, so typing it in and using the URI set up the same codes.
    return templates::render(status, templates::TotpEnrolTemplate{
                                         .secret = totp::base32_secret(secret),
                                         .otpauth_uri = totp::otpauth_uri(issuer, account.email, secret),
                                         .error = std::move(error),
                                     });
}

// `epoch` has to be the account's current one, or current_session rejects the new session at its
// next use. The pending account is cleared, so the result cannot also pass for a half-finished
// sign-in.
session::BrowserSession signed_in_session(std::int64_t account_id, std::int64_t epoch) {
    return session::BrowserSession{
        .return_to = std::nullopt,
        .account_id = account_id,
        .session_epoch = epoch,
        .pending_account_id = std::nullopt,
        .issued_at = db::now_unix(),
    };
}

// `return_to` is used as it comes, so callers must pass a path that is already checked, such as
// the one pending_return_to gives. Without one the browser lands on the account page.
Response resume_signed_in(const AppState& state, std::int64_t account_id, std::int64_t epoch,
                          std::optional<std::string> return_to) {
    return seal_and_redirect(state, signed_in_session(account_id, epoch), return_to.value_or("/account"));
}

Response seal_and_redirect(const AppState& state, const session::BrowserSession& session, std::string location) {
    std::string token = attempt("sealing session", [&] { return session.seal(state.signer); });
    return oauth_as::redirect_with_cookie(std::move(location), std::move(token));
}

// Unlike seal_and_redirect, this keeps the given page and only adds the cookie, for a handler that
// renews the session and shows a result in one response.
Response reseal(const AppState& state, const session::BrowserSession& session, Response response) {
    const std::string token = attempt("sealing session", [&] { return session.seal(state.signer); });
    const std::string value = oauth_as::session_set_cookie(token);
    // Control bytes other than tab cannot stand in a header value; a line break would end the
    // header early. Such a value leaves the response without the cookie. The bytes are read as
    // unsigned because, where char is signed, those above 127 would be negative and fail the test
    // against 32.
    for (const unsigned char c : value) {
        if ((c < 32 && c != '\t') || c == 127) {
            return response;
        }
    }
    response.headers.set("Set-Cookie", value);
    return response;
}

std::optional<std::string> pending_return_to(const AppState& state, const Headers& headers) {
    auto session = request_session(state, headers);
    // The path is checked on the way out even though it comes from a sealed session, so what this
    // returns can be used as a redirect target.
    if (!session || !session->return_to || !oauth_as::is_safe_local_path(*session->return_to)) {
        return std::nullopt;
    }
    return std::move(session->return_to);
}

// Gives the account whose sign-in still awaits its second factor. It must not be taken for a
// signed-in account, which only current_session establishes.
std::optional<std::int64_t> pending_account_id(const AppState& state, const Headers& headers) {
    const auto session = request_session(state, headers);
    if (!session) {
        return std::nullopt;
    }
    return session->pending_account(db::now_unix());
}

// A check of shape only, which does not show that the mailbox exists. It wants something on both
// sides of one @, and a dot inside the domain: a@b fails for lack of a dot, and a@.b for a dot at
// the edge.
bool is_plausible_email(std::string_view email) {
    const auto at = email.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == email.size()) {
        return false;
    }
    const std::string_view domain = email.substr(at + 1);
    // `at` is the first @, so a second one can only be in the domain part, and looking there is
    // enough.
    if (domain.find('@') != std::string_view::npos || domain.find('.') == std::string_view::npos ||
        domain.starts_with('.') || domain.ends_with('.')) {
        return false;
    }
    // Goes by code point, not byte, so that white space outside ASCII is found too. Bytes that do
    // not decode are stepped over, not refused; the loop relies on step.length being at least 1
    // for them as well.
    for (std::size_t i = 0; i < email.size();) {
        const auto step = base::text::decode_utf8_at(email, i);
        if (step.valid && base::text::is_white_space(step.code_point)) {
            return false;
        }
        i += step.length;
    }
    return true;
}

// None means either that no secret is stored or that it would not decrypt. Callers cannot tell the
// two apart from the result; only the second leaves a log entry.
std::optional<crypto::Bytes> decrypt_totp_secret(const AppState& state, std::int64_t account_id,
                                                 const std::optional<crypto::Bytes>& sealed) {
    if (!sealed) {
        return std::nullopt;
    }
    try {
        return state.crypto.decrypt(*sealed);
    } catch (const std::exception& error) {
        log::error(log_target, "stored TOTP secret could not be decrypted", {{"account_id", account_id}, {"error", error.what()}});
        return std::nullopt;
    }
}

std::vector<std::string> generate_recovery_codes() {
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < recovery_code_count; ++i) {
        // Six random bytes are 48 bits, which base64url writes as exactly 8 characters with no
        // padding needed.
        codes.push_back(crypto::base64url(sys::random::bytes(6)));
    }
    return codes;
}

// Hashes come out in the order of the codes, and an empty list gives an empty list. The exact text
// is hashed, so a code typed later must match in upper and lower case to give the same hash.
std::vector<std::string> hash_codes(const std::vector<std::string>& codes) {
    std::vector<std::string> hashes;
    for (const auto& code : codes) {
        hashes.push_back(crypto::sha256_hex(code));
    }
    return hashes;
}

}  // namespace dorvane::web::accounts
