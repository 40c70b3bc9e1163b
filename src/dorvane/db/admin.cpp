// Settings and the administrator's operations.

#include "dorvane/db/records.hpp"

#include "base/log.hpp"

namespace dorvane::db {
namespace log = base::log;
namespace {
constexpr std::string_view target = "dorvane::db";

// Tokens, and the codes not yet redeemed, so none can be traded for new tokens.
std::int64_t revoke_tokens(Connection& c, std::int64_t account_id) {
    // Rows already revoked are left out, so the sum counts tokens that this call revoked, and a
    // repeated call returns 0.
    std::int64_t revoked = base::with_context("revoking account access tokens", [&] {
        Statement update(c, "UPDATE access_tokens SET revoked = 1 WHERE account_id = ? AND revoked = 0");
        return update.bind(account_id).run();
    });
    revoked += base::with_context("revoking account refresh tokens", [&] {
        Statement update(c, "UPDATE refresh_tokens SET revoked = 1 WHERE account_id = ? AND revoked = 0");
        return update.bind(account_id).run();
    });
    // Spent codes are not added to the result: two access tokens, one refresh token and one open
    // code give 3.
    base::with_context("invalidating account authorization codes", [&] {
        Statement update(c, "UPDATE authorization_codes SET used = 1 WHERE account_id = ? AND used = 0");
        update.bind(account_id).run();
    });
    return revoked;
}
}  // namespace

Task<void> set_setting(const Pool& pool, std::string key, std::string value) {
    co_await pool.with_write("setting setting", [&](Connection& c) {
        // Creates the key or overwrites its value in one statement, so callers need not check
        // whether it exists. The log line below names the key without its value.
        Statement upsert(c, "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
        upsert.bind_all(key, value).run();
    });
    log::info(target, "db: set setting", {{"key", key}});
}

Task<std::vector<Setting>> list_settings(const Pool& pool) {
    auto settings = co_await pool.with_connection("listing settings", [](Connection& c) {
        Statement select(c, "SELECT key, value FROM settings ORDER BY key");
        return all_rows(select, read_setting);
    });
    log::debug(target, "db: listed settings", {{"count", settings.size()}});
    co_return settings;
}

Task<std::vector<AdminAccountRow>> list_admin_account_rows(const Pool& pool, AdminAccountQuery query) {
    auto rows = co_await pool.with_connection("listing admin account rows", [&query](Connection& c) {
        // instr, not LIKE: the search text is matched as it is, wildcards and all.
        Statement select(c, "SELECT id, substr(email, 1, ?) AS email, length(CAST(email AS BLOB)) AS email_bytes, status, "
                            "is_admin, (totp_enrolled_at IS NOT NULL) AS totp_enrolled, created_at FROM accounts "
                            "WHERE ? = '' OR instr(email, ?) > 0 ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?");
        // The search text is bound twice: an empty one switches the filter off through the first
        // test, any other goes to instr. It is not normalised here, and instr tells upper from
        // lower case.
        select.bind_all(admin_email_chars, query.search, query.search, query.limit, query.offset);
        return all_rows(select, read_admin_account_row);
    });
    log::debug(target, "db: listed admin account rows", {{"count", rows.size()}, {"offset", query.offset}});
    co_return rows;
}

// Status, session epoch and tokens change in one transaction, so a failure part way does not leave
// a banned account with live tokens. An unknown id changes no account row and raises no error.
Task<void> ban_account_and_revoke_tokens(const Pool& pool, std::int64_t account_id) {
    const std::int64_t revoked = co_await pool.with_write("starting revoke transaction", [account_id](Connection& c) {
        const auto transaction = begin(c, "starting revoke transaction");
        // The epoch moves too, so an unban does not revive the sessions of before.
        base::with_context("banning account", [&] {
            Statement update(c, "UPDATE accounts SET status = ?, session_epoch = session_epoch + 1 WHERE id = ?");
            update.bind_all("banned", account_id).run();
        });
        // Runs on the same connection as the open transaction, which is what makes the three
        // revoking updates part of it.
        const std::int64_t count = revoke_tokens(c, account_id);
        base::with_context("committing revoke transaction", [&] { transaction->commit(); });
        // Handed out after the commit, so the logged number stands for revocations that were
        // really stored.
        return count;
    });
    log::info(target, "db: banned account and revoked tokens", {{"account_id", account_id}, {"revoked", revoked}});
}

// Does the same revoking as a ban but leaves the status alone, so the account itself is not
// barred. The epoch bump ends browser sessions, which revoking tokens does not touch.
Task<void> force_logout_account(const Pool& pool, std::int64_t account_id) {
    const std::int64_t revoked = co_await pool.with_write("starting force-logout transaction", [account_id](Connection& c) {
        const auto transaction = begin(c, "starting force-logout transaction");
        const std::int64_t count = revoke_tokens(c, account_id);
        base::with_context("bumping account session epoch", [&] {
            Statement update(c, "UPDATE accounts SET session_epoch = session_epoch + 1 WHERE id = ?");
            update.bind(account_id).run();
        });
        // Until this commit neither the revocations nor the new epoch are final; an exception in
        // either step skips it.
        base::with_context("committing force-logout transaction", [&] { transaction->commit(); });
        return count;
    });
    log::info(target, "db: forced logout (revoked tokens, bumped session epoch)",
              {{"account_id", account_id}, {"revoked", revoked}});
}

// Takes the account back to having no second factor, so a later enrolment starts from
// set_totp_secret again.
Task<void> reset_totp(const Pool& pool, std::int64_t account_id) {
    co_await pool.with_write("starting TOTP-reset transaction", [account_id](Connection& c) {
        const auto transaction = begin(c, "starting TOTP-reset transaction");
        base::with_context("clearing TOTP secret", [&] {
            Statement update(c, "UPDATE accounts SET totp_secret_enc = NULL, totp_enrolled_at = NULL, totp_last_step = NULL WHERE id = ?");
            update.bind(account_id).run();
        });
        // Recovery codes belong to the enrolment being removed. Deleting them in the same
        // transaction keeps codes from outliving the secret they were issued with.
        base::with_context("clearing recovery codes", [&] {
            Statement del(c, "DELETE FROM account_recovery_codes WHERE account_id = ?");
            del.bind(account_id).run();
        });
        base::with_context("committing TOTP-reset transaction", [&] { transaction->commit(); });
    });
    log::info(target, "db: reset second factor (cleared TOTP and recovery codes)", {{"account_id", account_id}});
}

}  // namespace dorvane::db
