// Account and recovery-code operations.

#include "dorvane/db/records.hpp"

#include "base/log.hpp"

namespace dorvane::db {
namespace log = base::log;
namespace {
constexpr std::string_view target = "dorvane::db";

// The account's whole set is replaced; the caller holds the transaction.
void write_recovery_codes(Connection& c, std::int64_t account_id, const std::vector<std::string>& code_hashes) {
    // Used codes go as well as unused ones. Until the inserts below are done the account has no
    // codes, which is why this must run inside the caller's transaction.
    base::with_context("clearing recovery codes", [&] {
        Statement del(c, "DELETE FROM account_recovery_codes WHERE account_id = ?");
        del.bind(account_id).run();
    });
    // Read once, so the codes of one set share the same creation time.
    const std::int64_t now = now_unix();
    // An empty list is accepted and leaves the account without recovery codes.
    for (const auto& hash : code_hashes) {
        base::with_context("inserting recovery code", [&] {
            Statement insert(c, "INSERT INTO account_recovery_codes (account_id, code_hash, created_at) VALUES (?, ?, ?)");
            insert.bind_all(account_id, hash, now).run();
        });
    }
}
}  // namespace

// An unknown id is not an error: the result is empty, and the log line records it as not found.
Task<std::optional<Account>> get_account_by_id(const Pool& pool, std::int64_t id) {
    auto account = co_await pool.with_connection("fetching account by id", [id](Connection& c) {
        Statement select(c, "SELECT * FROM accounts WHERE id = ?");
        select.bind(id);
        return first_row(select, read_account);
    });
    log::debug(target, "db: get account by id", {{"id", id}, {"found", account.has_value()}});
    co_return account;
}

Task<std::optional<Account>> get_account_by_email(const Pool& pool, std::string email) {
    // Must be the same normalisation that create_account applies before storing, because the query
    // compares for equality.
    const std::string normalized = normalize_email(email);
    auto account = co_await pool.with_connection("fetching account by email", [&normalized](Connection& c) {
        Statement select(c, "SELECT * FROM accounts WHERE email = ?");
        select.bind(normalized);
        return first_row(select, read_account);
    });
    log::debug(target, "db: get account by email", {{"email", normalized}, {"found", account.has_value()}});
    co_return account;
}

// Inserts the row, then reads it back by its normalised address, so the returned Account carries
// the id and column defaults the database filled in.
Task<Account> create_account(const Pool& pool, std::string email, std::string password_hash, bool is_admin) {
    const std::string normalized = normalize_email(email);
    co_await pool.with_write("creating account", [&](Connection& c) {
        Statement insert(c, "INSERT INTO accounts (email, password_hash, status, is_admin, created_at) VALUES (?, ?, ?, ?, ?)");
        insert.bind_all(normalized, password_hash, "active", is_admin, now_unix()).run();
    });
    log::info(target, "db: created account", {{"email", normalized}, {"is_admin", is_admin}});
    auto account = co_await get_account_by_email(pool, normalized);
    // The insert and the read are separate pool calls, so another caller can delete the row in
    // between.
    if (!account) {
        throw base::Error("account vanished after insert");
    }
    co_return std::move(*account);
}

Task<bool> delete_account(const Pool& pool, std::int64_t id) {
    const bool deleted = co_await pool.with_write("deleting account", [id](Connection& c) {
        Statement del(c, "DELETE FROM accounts WHERE id = ?");
        // False means that no row had this id, so deleting an account twice gives true and then
        // false.
        return del.bind(id).run() > 0;
    });
    log::info(target, "db: deleted account and cascaded credentials", {{"account_id", id}, {"deleted", deleted}});
    co_return deleted;
}

Task<void> set_totp_secret(const Pool& pool, std::int64_t id, Bytes sealed) {
    co_await pool.with_write("staging TOTP secret", [&](Connection& c) {
        // Replaces the live secret and clears the enrolment with it, so the account has no
        // finished enrolment until complete_totp_enrolment runs. The last step is cleared because
        // it belongs to the old secret and could otherwise block codes of the new one.
        Statement update(c, "UPDATE accounts SET totp_secret_enc = ?, totp_enrolled_at = NULL, totp_last_step = NULL WHERE id = ?");
        update.bind_all(sealed, id).run();
    });
    log::info(target, "db: staged TOTP secret for enrolment", {{"account_id", id}});
}

Task<void> complete_totp_enrolment(const Pool& pool, std::int64_t id, std::int64_t step) {
    co_await pool.with_write("completing TOTP enrolment", [&](Connection& c) {
        Statement update(c, "UPDATE accounts SET totp_enrolled_at = ?, totp_last_step = ? WHERE id = ?");
        // Stores the step of the confirming code as already spent, so record_totp_step refuses
        // that same code afterwards.
        update.bind_all(now_unix(), step, id).run();
    });
    log::info(target, "db: completed TOTP enrolment", {{"account_id", id}});
}

Task<bool> record_totp_step(const Pool& pool, std::int64_t id, std::int64_t step) {
    const bool recorded = co_await pool.with_write("recording spent TOTP step", [&](Connection& c) {
        // Check and update are one statement, so of two requests with the same step just one gets
        // true. With 100 stored, steps 99 and 100 change no row, and 101 does. The NULL test is
        // needed because comparing NULL with a number is never true in SQL, which would refuse the
        // first step ever recorded.
        Statement update(c, "UPDATE accounts SET totp_last_step = ? WHERE id = ? AND (totp_last_step IS NULL OR totp_last_step < ?)");
        return update.bind_all(step, id, step).run() == 1;
    });
    log::debug(target, "db: recorded spent TOTP step", {{"account_id", id}, {"step", step}});
    co_return recorded;
}

Task<void> stage_totp_reenrolment(const Pool& pool, std::int64_t id, Bytes sealed) {
    co_await pool.with_write("staging TOTP secret", [&](Connection& c) {
        // Writes to the pending column and leaves the live secret, enrolment time and last step as
        // they are, so the present authenticator stays valid until enable_totp_with_codes switches
        // over.
        Statement update(c, "UPDATE accounts SET totp_pending_secret_enc = ? WHERE id = ?");
        update.bind_all(sealed, id).run();
    });
    log::info(target, "db: staged TOTP secret for re-enrolment", {{"account_id", id}});
}

// Finishes a first enrolment or a re-enrolment and issues a new set of recovery codes in one
// transaction. Either both take effect or neither does, so an account cannot end up with a new
// secret and the old codes.
Task<void> enable_totp_with_codes(const Pool& pool, std::int64_t id, std::optional<Bytes> new_secret,
                                  std::int64_t step, std::vector<std::string> code_hashes) {
    co_await pool.with_write("starting TOTP enrolment transaction", [&](Connection& c) {
        const auto transaction = begin(c, "starting TOTP enrolment transaction");
        base::with_context("completing TOTP enrolment", [&] {
            // A given secret replaces the live one; without it, the secret already stored by
            // set_totp_secret is confirmed. Both branches drop the pending secret and clear the
            // failure count and pause, so the two column lists must be kept in step.
            if (new_secret) {
                Statement update(c, "UPDATE accounts SET totp_secret_enc = ?, totp_enrolled_at = ?, totp_last_step = ?, "
                                    "totp_pending_secret_enc = NULL, totp_failed_attempts = 0, totp_paused_until = NULL WHERE id = ?");
                update.bind_all(*new_secret, now_unix(), step, id).run();
            } else {
                Statement update(c, "UPDATE accounts SET totp_enrolled_at = ?, totp_last_step = ?, "
                                    "totp_pending_secret_enc = NULL, totp_failed_attempts = 0, totp_paused_until = NULL WHERE id = ?");
                update.bind_all(now_unix(), step, id).run();
            }
        });
        write_recovery_codes(c, id, code_hashes);
        // The commit comes last, so an exception from the update or from a code insert leaves the
        // block before reaching it.
        base::with_context("committing TOTP enrolment transaction", [&] { transaction->commit(); });
    });
    // Reached after with_write has returned, so a failed transaction does not log a success.
    log::info(target, "db: completed TOTP enrolment", {{"account_id", id}});
    log::info(target, "db: replaced recovery codes",
              {{"account_id", id}, {"count", static_cast<std::int64_t>(code_hashes.size())}});
}

// Returns the count including this try, or an empty result when the account is paused or the id is
// unknown; the caller must not check the code in that case. With limit 5, pause 900 and now 1000,
// the fifth try is still admitted and sets the pause end to 1900. Tries before 1900 are refused
// without being counted. The count outlives the pause, so a try at 1900 makes it 6 and pauses
// again until 2800, unless it was reset.
Task<std::optional<std::int64_t>> start_second_factor_try(const Pool& pool, std::int64_t id, std::int64_t now,
                                                          std::int64_t limit, std::int64_t pause) {
    // Counted before the code is checked, in one statement, so that tries
    // sent side by side cannot all get in before the count reaches the limit.
    const auto count = co_await pool.with_write("counting second-factor try", [&](Connection& c) {
        // The right-hand sides see the values from before the update, which is why the CASE adds 1
        // again; without it the pause would start one try late.
        Statement update(c, "UPDATE accounts SET totp_failed_attempts = totp_failed_attempts + 1, "
                            "totp_paused_until = CASE WHEN totp_failed_attempts + 1 >= ? THEN ? ELSE totp_paused_until END "
                            "WHERE id = ? AND (totp_paused_until IS NULL OR totp_paused_until <= ?) "
                            "RETURNING totp_failed_attempts");
        // The order follows the question marks: limit, end of pause, account, current time.
        update.bind_all(limit, now + pause, id, now);
        std::optional<std::int64_t> after;
        // RETURNING gives a row just when the WHERE clause matched, so no row means the try was
        // not admitted.
        if (update.step()) {
            after = update.row().integer("totp_failed_attempts");
        }
        return after;
    });
    if (count) {
        log::info(target, "db: counted second-factor try", {{"account_id", id}, {"count", *count}});
    } else {
        log::info(target, "db: second factor paused; try not counted", {{"account_id", id}});
    }
    co_return count;
}

Task<void> reset_totp_failures(const Pool& pool, std::int64_t id) {
    co_await pool.with_write("resetting second-factor tries", [id](Connection& c) {
        // Lifts a running pause as well as zeroing the count. The extra condition avoids rewriting
        // a row that has nothing to reset.
        Statement update(c, "UPDATE accounts SET totp_failed_attempts = 0, totp_paused_until = NULL "
                            "WHERE id = ? AND (totp_failed_attempts <> 0 OR totp_paused_until IS NOT NULL)");
        update.bind(id).run();
    });
    log::debug(target, "db: reset second-factor tries", {{"account_id", id}});
}

Task<std::int64_t> update_password(const Pool& pool, std::int64_t id, std::string password_hash) {
    const std::int64_t epoch = co_await pool.with_write("updating account password", [&](Connection& c) {
        // The epoch moves with the password, which signs every other browser out.
        Statement update(c, "UPDATE accounts SET password_hash = ?, session_epoch = session_epoch + 1 WHERE id = ? "
                            "RETURNING session_epoch");
        update.bind_all(password_hash, id);
        // An unknown id throws here, because there is no epoch to return; set_account_status
        // changes nothing and reports no error in that case.
        if (!update.step()) {
            throw base::Error("account vanished before its password was changed");
        }
        return update.row().integer("session_epoch");
    });
    log::info(target, "db: updated account password", {{"account_id", id}});
    co_return epoch;
}

Task<void> set_account_status(const Pool& pool, std::int64_t id, std::string status) {
    co_await pool.with_write("updating account status", [&](Connection& c) {
        // Changes the status alone. Tokens and the session epoch stay as they are;
        // ban_account_and_revoke_tokens is the operation that moves them together.
        Statement update(c, "UPDATE accounts SET status = ? WHERE id = ?");
        update.bind_all(status, id).run();
    });
    log::info(target, "db: set account status", {{"account_id", id}, {"status", status}});
}

Task<bool> redeem_recovery_code(const Pool& pool, std::int64_t account_id, std::string code_hash) {
    const bool redeemed = co_await pool.with_write("redeeming recovery code", [&](Connection& c) {
        // The used_at test and the update are one statement, so two requests with the same code
        // cannot both redeem it. The row stays, marked with its time of use, and
        // count_unused_recovery_codes no longer counts it. A wrong code, a spent code and another
        // account's code all give false.
        Statement update(c, "UPDATE account_recovery_codes SET used_at = ? WHERE account_id = ? AND code_hash = ? AND used_at IS NULL");
        return update.bind_all(now_unix(), account_id, code_hash).run() == 1;
    });
    log::info(target, "db: recovery code use", {{"account_id", account_id}, {"redeemed", redeemed}});
    co_return redeemed;
}

Task<void> replace_recovery_codes(const Pool& pool, std::int64_t account_id, std::vector<std::string> code_hashes) {
    co_await pool.with_write("starting recovery-code transaction", [&](Connection& c) {
        // write_recovery_codes deletes before it inserts, so without this transaction a failed
        // insert would cost the account its old codes.
        const auto transaction = begin(c, "starting recovery-code transaction");
        write_recovery_codes(c, account_id, code_hashes);
        base::with_context("committing recovery-code transaction", [&] { transaction->commit(); });
    });
    log::info(target, "db: replaced recovery codes",
              {{"account_id", account_id}, {"count", static_cast<std::int64_t>(code_hashes.size())}});
}

Task<std::int64_t> count_unused_recovery_codes(const Pool& pool, std::int64_t account_id) {
    co_return co_await pool.with_connection("counting unused recovery codes", [account_id](Connection& c) {
        Statement count(c, "SELECT COUNT(*) AS count FROM account_recovery_codes WHERE account_id = ? AND used_at IS NULL");
        // COUNT yields one row even when nothing matches, so the step's result needs no check and
        // an account without codes gives 0.
        count.bind(account_id).step();
        return count.row().integer("count");
    });
}

}  // namespace dorvane::db
