/*
 * Copies the current row of a statement into plain records, and supplies the clock reading and
 * e-mail form that the store's rows use. Each reader looks its columns up by name, so a query may
 * select them in any order and add others, but leaving one out throws StoreError. A NULL is
 * accepted just where the optional getters are used; elsewhere it throws too, as does a value of
 * another storage type.
 */
#include "dorvane/db/records.hpp"

#include "base/text.hpp"

#include <chrono>

namespace dorvane::db {

// Whole seconds, the fraction dropped: 1700000000.9 gives 1700000000. It follows the system clock,
// so it can step back when that clock is set.
std::int64_t now_unix() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string normalize_email(std::string_view email) {
    return base::text::unicode_lower(base::text::trim(email));
}

// Needs the columns that migrations 2 and 4 add, besides the first schema's.
Account read_account(const Row& row) {
    return Account{
        .id = row.integer("id"),
        .email = row.text("email"),
        .password_hash = row.text("password_hash"),
        .totp_secret_enc = row.optional_blob("totp_secret_enc"),
        .totp_enrolled_at = row.optional_integer("totp_enrolled_at"),
        .totp_last_step = row.optional_integer("totp_last_step"),
        .status = row.text("status"),
        .is_admin = row.boolean("is_admin"),
        .created_at = row.integer("created_at"),
        .session_epoch = row.integer("session_epoch"),
        .totp_pending_secret_enc = row.optional_blob("totp_pending_secret_enc"),
        .totp_failed_attempts = row.integer("totp_failed_attempts"),
        .totp_paused_until = row.optional_integer("totp_paused_until"),
    };
}

AccessToken read_access_token(const Row& row) {
    return AccessToken{
        .token_hash = row.text("token_hash"),
        .client_id = row.text("client_id"),
        .account_id = row.integer("account_id"),
        .scope = row.optional_text("scope"),
        .expires_at = row.integer("expires_at"),
        .revoked = row.boolean("revoked"),
        .code_hash = row.optional_text("code_hash"),
    };
}

OAuthClient read_oauth_client(const Row& row) {
    return OAuthClient{
        .client_id = row.text("client_id"),
        .client_secret_hash = row.optional_text("client_secret_hash"),
        .redirect_uris = row.text("redirect_uris"),
        .client_name = row.optional_text("client_name"),
        .created_at = row.integer("created_at"),
        .metadata = row.optional_text("metadata"),
        .granted_at = row.optional_integer("granted_at"),
    };
}

// Used and expired codes are read like others; judging `used` and `expires_at` is left to the
// caller.
AuthorizationCode read_authorization_code(const Row& row) {
    return AuthorizationCode{
        .code_hash = row.text("code_hash"),
        .client_id = row.text("client_id"),
        .account_id = row.integer("account_id"),
        .redirect_uri = row.text("redirect_uri"),
        .code_challenge = row.optional_text("code_challenge"),
        .scope = row.optional_text("scope"),
        .expires_at = row.integer("expires_at"),
        .used = row.boolean("used"),
    };
}

RefreshToken read_refresh_token(const Row& row) {
    return RefreshToken{
        .token_hash = row.text("token_hash"),
        .client_id = row.text("client_id"),
        .account_id = row.integer("account_id"),
        .expires_at = row.integer("expires_at"),
        .rotated_from = row.optional_text("rotated_from"),
        .revoked = row.boolean("revoked"),
        .code_hash = row.optional_text("code_hash"),
    };
}

Setting read_setting(const Row& row) {
    return Setting{.key = row.text("key"), .value = row.text("value")};
}

// `email_bytes` and `totp_enrolled` are not columns of accounts, so the query must compute them
// under these names, as integers: `totp_enrolled_at IS NOT NULL`, for one, yields 0 or 1.
AdminAccountRow read_admin_account_row(const Row& row) {
    return AdminAccountRow{
        .id = row.integer("id"),
        .email = row.text("email"),
        .email_bytes = row.integer("email_bytes"),
        .status = row.text("status"),
        .is_admin = row.boolean("is_admin"),
        .totp_enrolled = row.boolean("totp_enrolled"),
        .created_at = row.integer("created_at"),
    };
}

}  // namespace dorvane::db
