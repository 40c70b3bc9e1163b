#pragma once
// The store's row records and its operations. Every operation takes the pool
// first, runs on the blocking pool, wraps a failure in a context message
// naming its step, and logs one event under `dorvane::db` on success.

#include "dorvane/db/pool.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dorvane::crypto {
class Crypto;
}

namespace dorvane::db {

template <class T>
using Task = boost::asio::awaitable<T>;

/// The current UTC time in whole seconds since the epoch.
std::int64_t now_unix();

/// White_Space trimmed at both ends, then fully lower-cased (Unicode).
std::string normalize_email(std::string_view email);

struct Account {
    std::int64_t id = 0;
    std::string email;
    std::string password_hash;
    /// Sealed TOTP secret; set once a secret is staged.
    std::optional<Bytes> totp_secret_enc;
    /// The second factor is in force exactly when this is set.
    std::optional<std::int64_t> totp_enrolled_at;
    /// Highest time step already accepted.
    std::optional<std::int64_t> totp_last_step;
    std::string status;
    bool is_admin = false;
    std::int64_t created_at = 0;
    std::int64_t session_epoch = 0;
    /// Sealed secret of a re-enrolment awaiting its first code.
    std::optional<Bytes> totp_pending_secret_enc;
    /// Second-factor codes tried since the last accepted one.
    std::int64_t totp_failed_attempts = 0;
    /// Until then the second factor refuses every code.
    std::optional<std::int64_t> totp_paused_until;

    /// True exactly when status is "active".
    bool is_active() const { return status == "active"; }
};

struct AccessToken {
    std::string token_hash;
    std::string client_id;
    std::int64_t account_id = 0;
    std::optional<std::string> scope;
    std::int64_t expires_at = 0;
    bool revoked = false;
    /// The authorization code the token's grant began with.
    std::optional<std::string> code_hash;
};

struct Setting {
    std::string key;
    std::string value;
};

struct OAuthClient {
    std::string client_id;
    std::optional<std::string> client_secret_hash;
    /// A JSON array text.
    std::string redirect_uris;
    std::optional<std::string> client_name;
    std::int64_t created_at = 0;
    std::optional<std::string> metadata;
    /// When an account first reached its consent page or was issued a code
    /// for it; the sweep removes old clients that have none.
    std::optional<std::int64_t> granted_at;
};

struct AuthorizationCode {
    std::string code_hash;
    std::string client_id;
    std::int64_t account_id = 0;
    std::string redirect_uri;
    std::optional<std::string> code_challenge;
    std::optional<std::string> scope;
    std::int64_t expires_at = 0;
    bool used = false;
};

struct RefreshToken {
    std::string token_hash;
    std::string client_id;
    std::int64_t account_id = 0;
    std::int64_t expires_at = 0;
    std::optional<std::string> rotated_from;
    bool revoked = false;
    /// The authorization code the token's grant began with.
    std::optional<std::string> code_hash;
};

/// A new access and refresh token, stored by their digests.
struct TokenPair {
    std::string access_hash;
    std::string refresh_hash;
    std::string client_id;
    std::int64_t account_id = 0;
    std::optional<std::string> scope;
    std::int64_t access_expires_at = 0;
    std::int64_t refresh_expires_at = 0;
    /// The refresh token this pair replaces.
    std::optional<std::string> rotated_from;
    /// The authorization code the grant began with.
    std::optional<std::string> code_hash;
};

struct AdminAccountRow {
    std::int64_t id = 0;
    /// The address's first admin_email_chars characters: all of any address
    /// a new account may have.
    std::string email;
    /// The whole address's length.
    std::int64_t email_bytes = 0;
    std::string status;
    bool is_admin = false;
    bool totp_enrolled = false;
    std::int64_t created_at = 0;
};

// Accounts.
Task<std::optional<Account>> get_account_by_id(const Pool& pool, std::int64_t id);
Task<std::optional<Account>> get_account_by_email(const Pool& pool, std::string email);
Task<Account> create_account(const Pool& pool, std::string email, std::string password_hash, bool is_admin);
/// Whether a row was deleted; the account's codes and tokens go with it.
Task<bool> delete_account(const Pool& pool, std::int64_t id);
Task<void> set_totp_secret(const Pool& pool, std::int64_t id, Bytes sealed);
Task<void> complete_totp_enrolment(const Pool& pool, std::int64_t id, std::int64_t step);
/// Whether the step was recorded: false when this or a later step was.
Task<bool> record_totp_step(const Pool& pool, std::int64_t id, std::int64_t step);
/// Keeps a re-enrolment's new secret apart; the factor in force is untouched.
Task<void> stage_totp_reenrolment(const Pool& pool, std::int64_t id, Bytes sealed);
/// Puts the second factor in force and replaces the recovery codes in one
/// transaction; `new_secret` (a confirmed re-enrolment) replaces the stored
/// secret. Any pending re-enrolment secret is dropped.
Task<void> enable_totp_with_codes(const Pool& pool, std::int64_t id, std::optional<Bytes> new_secret,
                                  std::int64_t step, std::vector<std::string> code_hashes);
/// Counts a second-factor code about to be checked, unless the factor is
/// paused at `now`: none then, and nothing changes; else the count with this
/// try. The try that makes the count `limit` pauses the factor until
/// `now + pause`, and so does every later one until a code is accepted.
Task<std::optional<std::int64_t>> start_second_factor_try(const Pool& pool, std::int64_t id, std::int64_t now,
                                                          std::int64_t limit, std::int64_t pause);
/// After an accepted code: the count back to 0 and no pause.
Task<void> reset_totp_failures(const Pool& pool, std::int64_t id);
/// Stores the new hash and moves the session epoch; the new epoch.
Task<std::int64_t> update_password(const Pool& pool, std::int64_t id, std::string password_hash);
Task<void> set_account_status(const Pool& pool, std::int64_t id, std::string status);

// Recovery codes.
/// Whether an unused code was spent now.
Task<bool> redeem_recovery_code(const Pool& pool, std::int64_t account_id, std::string code_hash);
/// Replaces the account's whole set in one transaction.
Task<void> replace_recovery_codes(const Pool& pool, std::int64_t account_id, std::vector<std::string> code_hashes);
Task<std::int64_t> count_unused_recovery_codes(const Pool& pool, std::int64_t account_id);

// OAuth clients, codes and tokens.
Task<void> insert_oauth_client(const Pool& pool, std::string client_id, std::string redirect_uris_json,
                               std::optional<std::string> client_secret_hash, std::optional<std::string> client_name,
                               std::optional<std::string> metadata);
Task<std::optional<OAuthClient>> get_oauth_client(const Pool& pool, std::string client_id);
/// The most clients one account keeps claimed from their consent page
/// without a grant, and the most it keeps granted: a person connects a few
/// assistants, so a few hundred is plenty, and what anyone who signs up can
/// make the store keep stays bounded.
inline constexpr std::int64_t max_account_clients = 200;
/// Also marks the client as taken into use (granted_at) and granted by the
/// account, so that the sweep of unclaimed clients keeps it; past
/// `max_granted` clients the account was granted, the least recently used
/// of the others goes with the account's codes and tokens for it. The
/// clients the account lost.
Task<std::int64_t> insert_authorization_code(const Pool& pool, std::string code_hash, std::string client_id,
                                             std::int64_t account_id, std::string redirect_uri,
                                             std::optional<std::string> code_challenge,
                                             std::optional<std::string> scope, std::int64_t expires_at,
                                             std::int64_t max_granted = max_account_clients);
Task<std::optional<AuthorizationCode>> get_authorization_code(const Pool& pool, std::string code_hash);
Task<bool> consume_authorization_code(const Pool& pool, std::string code_hash, std::int64_t now);
/// One transaction: the code marked used (it must be unused and unexpired at
/// `now`), `pair` stored and the account's grant of the client marked used. False, with nothing changed, when the code was
/// not consumable; a failure changes nothing either.
Task<bool> redeem_authorization_code(const Pool& pool, std::string code_hash, std::int64_t now, TokenPair pair);
/// Revokes every token whose grant began with the code (a replayed code);
/// the number of tokens revoked.
Task<std::int64_t> revoke_tokens_of_code(const Pool& pool, std::string code_hash);
Task<void> insert_access_token(const Pool& pool, std::string token_hash, std::string client_id,
                               std::int64_t account_id, std::optional<std::string> scope, std::int64_t expires_at);
/// Unrevoked with expires_at at or after `now`.
Task<std::optional<AccessToken>> get_valid_access_token(const Pool& pool, std::string token_hash, std::int64_t now);
/// The same, and for a valid token `also` runs in the same visit to the
/// store and the same read of the database (one trip to the blocking pool).
Task<std::optional<AccessToken>> get_valid_access_token(const Pool& pool, std::string token_hash, std::int64_t now,
                                                        std::function<void(Connection&, const AccessToken&)> also);
Task<void> insert_refresh_token(const Pool& pool, std::string token_hash, std::string client_id,
                                std::int64_t account_id, std::int64_t expires_at,
                                std::optional<std::string> rotated_from);
Task<std::optional<RefreshToken>> get_valid_refresh_token(const Pool& pool, std::string token_hash, std::int64_t now);
/// Whether this call revoked it: false when it was already revoked, so of
/// two rotations of one token only one wins.
Task<bool> revoke_refresh_token(const Pool& pool, std::string token_hash);
/// One transaction: the presented refresh token removed and `pair` stored,
/// and the account's grant of the client marked used.
/// False, with nothing changed, when it is gone or revoked (of two
/// rotations of one token only one wins); a failure leaves it usable.
Task<bool> rotate_refresh_token(const Pool& pool, std::string token_hash, TokenPair pair);

// Settings and the administrator's operations.
Task<void> set_setting(const Pool& pool, std::string key, std::string value);
Task<std::vector<Setting>> list_settings(const Pool& pool);
/// What the admin dashboard reads of each account's address, in characters.
inline constexpr std::int64_t admin_email_chars = 255;
/// A page of the account list.
struct AdminAccountQuery {
    /// Rows before the page.
    std::int64_t offset = 0;
    /// The most rows given.
    std::int64_t limit = 0;
    /// Only addresses holding this text (compared as stored, lower-case); all when empty.
    std::string search;
};
/// The accounts of `query`, newest first.
Task<std::vector<AdminAccountRow>> list_admin_account_rows(const Pool& pool, AdminAccountQuery query);
/// One transaction: the status "banned", the session epoch moved, every live
/// token revoked and every unused authorization code spent.
Task<void> ban_account_and_revoke_tokens(const Pool& pool, std::int64_t account_id);
/// One transaction: the same revocations, and the session epoch moved.
Task<void> force_logout_account(const Pool& pool, std::int64_t account_id);
Task<void> reset_totp(const Pool& pool, std::int64_t account_id);

/// Deletes used or expired codes, expired tokens and revoked refresh
/// tokens, a few hundred rows a write, so that the other writes go between;
/// stops between two writes once `stop` is requested. The rows removed.
Task<std::int64_t> sweep_expired(const Pool& pool, std::int64_t now, std::stop_token stop = {});
/// Stores a client registered by anyone from `registered_from` (its client
/// address's key; '' when none is known, one address with the clients of
/// stores from before) and, past `max_unclaimed` clients never claimed,
/// deletes the oldest never-claimed client of the address holding the most
/// of them (of two holding as many, the one holding them longer), with its
/// rows, in one transaction; the clients deleted.
Task<std::int64_t> register_oauth_client(const Pool& pool, std::string client_id, std::string redirect_uris_json,
                                         std::optional<std::string> client_name, std::string registered_from,
                                         std::int64_t max_unclaimed);
/// Deletes the clients registered before `registered_before` that were
/// never claimed, with their rows, in steps as sweep_expired does; the
/// clients removed.
Task<std::int64_t> sweep_unclaimed_clients(const Pool& pool, std::int64_t registered_before,
                                           std::stop_token stop = {});
/// Marks the client claimed, if it is not yet, and used by the account: a
/// signed-in account reached its consent page, so the sweep of unclaimed
/// clients keeps it. Past `max_claimed` clients the account claimed without
/// a grant, the least recently used of the others goes; the clients the
/// account lost.
Task<std::int64_t> claim_oauth_client(const Pool& pool, std::string client_id, std::int64_t account_id,
                                      std::int64_t max_claimed = max_account_clients);

// The master key.
/// Whether `crypto` opens what the store holds sealed: the check value sealed
/// at the first start, or, in a store from before the check, the first value
/// that `samples` (queries of one blob column `sealed`) or the accounts' TOTP
/// secrets hold. When it opens, or the store holds nothing sealed yet, the
/// check value is sealed under `crypto` if there is none.
Task<bool> sealing_key_opens(const Pool& pool, const crypto::Crypto& crypto, std::vector<std::string> samples);

}  // namespace dorvane::db
