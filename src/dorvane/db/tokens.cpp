// OAuth client, code and token operations, and the expiry sweep.

#include "dorvane/db/records.hpp"

#include "base/log.hpp"

namespace dorvane::db {
namespace log = base::log;
namespace {
constexpr std::string_view target = "dorvane::db";

// Both rows of a new pair; the caller holds the transaction.
void insert_pair(Connection& c, const TokenPair& pair) {
    base::with_context("inserting access token", [&] {
        // The `revoked` value is a literal 0, so six values are bound for seven columns, and their
        // order must follow the column list. Storing `code_hash` in the row is what lets
        // revoke_tokens_of_code find the token later.
        Statement insert(c, "INSERT INTO access_tokens (token_hash, client_id, account_id, scope, expires_at, revoked, code_hash) VALUES (?, ?, ?, ?, ?, 0, ?)");
        insert.bind_all(pair.access_hash, pair.client_id, pair.account_id, pair.scope, pair.access_expires_at, pair.code_hash).run();
    });
    base::with_context("inserting refresh token", [&] {
        // Unlike the access row, this one records no scope. `rotated_from` comes from the pair as
        // given and is not checked here against an existing token.
        Statement insert(c, "INSERT INTO refresh_tokens (token_hash, client_id, account_id, expires_at, rotated_from, revoked, code_hash) VALUES (?, ?, ?, ?, ?, 0, ?)");
        insert.bind_all(pair.refresh_hash, pair.client_id, pair.account_id, pair.refresh_expires_at, pair.rotated_from, pair.code_hash).run();
    });
}

// `spend` decides whether the pair may be issued (it changed its one row);
// only then is the pair stored, and all of it commits or none.
template <class Spend>
bool issue_in_transaction(Connection& c, std::string_view context, const TokenPair& pair, Spend spend) {
    // The transaction must be open before `spend` runs, because `spend` works on this same
    // connection: its change to the code or old token then commits or rolls back together with the
    // new rows.
    const auto transaction = begin(c, "starting token transaction");
    if (!base::with_context(context, spend)) {
        return false;  // rolled back: nothing was changed
    }
    insert_pair(c, pair);
    // Runs before the commit on the same connection, so what it writes about the client's use
    // stands or falls with the pair.
    touch_client_use(c, pair.account_id, pair.client_id);
    base::with_context("committing token transaction", [&] { transaction->commit(); });
    return true;
}

// The single-use guards: true when exactly one row changed.
bool consume_code_row(Connection& c, const std::string& code_hash, std::int64_t now) {
    // Test and mark are one statement, so of two calls with the same hash the later one finds
    // `used` already 1, changes no row and gets false. The expiry second itself still counts: with
    // expires_at 1000, a `now` of 1000 passes and 1001 does not.
    Statement update(c, "UPDATE authorization_codes SET used = 1 WHERE code_hash = ? AND used = 0 AND expires_at >= ?");
    return update.bind_all(code_hash, now).run() == 1;
}

bool revoke_refresh_row(Connection& c, const std::string& token_hash) {
    // The row stays in the table with `revoked` set until sweep_expired deletes it. A second call
    // for the same hash matches nothing and returns false.
    Statement update(c, "UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ? AND revoked = 0");
    return update.bind(token_hash).run() == 1;
}

// A rotated token can mean nothing any more: a replay of it is refused as
// one never issued, and a replayed code finds its grant by the code.
bool delete_refresh_row(Connection& c, const std::string& token_hash) {
    // A revoked row is left in place and yields false, so a revoked token cannot be exchanged for
    // a new pair. Expiry is not part of this condition; get_valid_refresh_token is where
    // expires_at is compared.
    Statement del(c, "DELETE FROM refresh_tokens WHERE token_hash = ? AND revoked = 0");
    return del.bind(token_hash).run() == 1;
}

// Call this only after the write has returned true, so that the log never reports a pair that was
// rolled back. It names client and account but leaves the token hashes out.
void log_pair_issued(const TokenPair& pair) {
    log::info(target, "db: issued access token", {{"client_id", pair.client_id}, {"account_id", pair.account_id}});
    log::info(target, "db: issued refresh token", {{"client_id", pair.client_id}, {"account_id", pair.account_id}});
}
}  // namespace

Task<void> insert_oauth_client(const Pool& pool, std::string client_id, std::string redirect_uris_json,
                               std::optional<std::string> client_secret_hash, std::optional<std::string> client_name,
                               std::optional<std::string> metadata) {
    // The lambda captures by reference across a suspension. That works because the parameters are
    // taken by value and so live in the coroutine frame until the write is done; a reference
    // parameter could dangle here.
    co_await pool.with_write("inserting oauth client", [&](Connection& c) {
        Statement insert(c, "INSERT INTO oauth_clients (client_id, client_secret_hash, redirect_uris, client_name, created_at, metadata) VALUES (?, ?, ?, ?, ?, ?)");
        insert.bind_all(client_id, client_secret_hash, redirect_uris_json, client_name, now_unix(), metadata).run();
    });
    log::info(target, "db: registered oauth client", {{"client_id", client_id}});
}

Task<std::optional<OAuthClient>> get_oauth_client(const Pool& pool, std::string client_id) {
    auto client = co_await pool.with_connection("fetching oauth client", [&](Connection& c) {
        Statement select(c, "SELECT * FROM oauth_clients WHERE client_id = ?");
        select.bind(client_id);
        // An unknown client is an ordinary result, an empty optional, and the caller has to test
        // for it.
        return first_row(select, read_oauth_client);
    });
    log::debug(target, "db: get oauth client", {{"client_id", client_id}, {"found", client.has_value()}});
    co_return client;
}

Task<std::int64_t> insert_authorization_code(const Pool& pool, std::string code_hash, std::string client_id,
                                             std::int64_t account_id, std::string redirect_uri,
                                             std::optional<std::string> code_challenge,
                                             std::optional<std::string> scope, std::int64_t expires_at,
                                             std::int64_t max_granted) {
    // The code row, the granted mark, the use record and the trimming of older uses share one
    // transaction, so a failure in any of them also leaves no code behind. The value handed back
    // is the number of uses dropped, not the number of codes.
    const std::int64_t removed = co_await pool.with_write("inserting authorization code", [&](Connection& c) {
        const auto transaction = begin(c, "starting authorization code transaction");
        base::with_context("inserting authorization code", [&] {
            Statement insert(c, "INSERT INTO authorization_codes (code_hash, client_id, account_id, redirect_uri, code_challenge, scope, expires_at, used) VALUES (?, ?, ?, ?, ?, ?, ?, 0)");
            insert.bind_all(code_hash, client_id, account_id, redirect_uri, code_challenge, scope, expires_at).run();
        });
        base::with_context("marking the client granted", [&] {
            // The IS NULL test keeps the time of the first grant: a client granted at 500 that
            // gets another code at 900 still shows 500. Changing no row is therefore normal, and
            // the count is ignored.
            Statement update(c, "UPDATE oauth_clients SET granted_at = ? WHERE client_id = ? AND granted_at IS NULL");
            update.bind_all(now_unix(), client_id).run();
        });
        // Recorded before the trim below, so this client's use is already in the table when
        // `max_granted` is applied.
        record_client_use(c, account_id, client_id, true);
        const std::int64_t dropped = drop_uses_past_bound(c, account_id, true, client_id, max_granted);
        base::with_context("committing authorization code transaction", [&] { transaction->commit(); });
        return dropped;
    });
    log::info(target, "db: issued authorization code", {{"client_id", client_id}, {"account_id", account_id}});
    co_return removed;
}

Task<std::optional<AuthorizationCode>> get_authorization_code(const Pool& pool, std::string code_hash) {
    auto code = co_await pool.with_connection("fetching authorization code", [&](Connection& c) {
        // There is no filter on `used` or `expires_at`, unlike in the get_valid_ functions: a
        // spent or expired code is still returned while its row exists, and the caller must look
        // at those fields. Reading it does not spend it.
        Statement select(c, "SELECT * FROM authorization_codes WHERE code_hash = ?");
        select.bind(code_hash);
        return first_row(select, read_authorization_code);
    });
    log::debug(target, "db: get authorization code", {{"found", code.has_value()}});
    co_return code;
}

// Spends the code without issuing anything. A caller that wants tokens for it should use
// redeem_authorization_code, where a failed insert also undoes the spending.
Task<bool> consume_authorization_code(const Pool& pool, std::string code_hash, std::int64_t now) {
    const bool consumed = co_await pool.with_write(
        "consuming authorization code", [&](Connection& c) { return consume_code_row(c, code_hash, now); });
    log::info(target, "db: consume authorization code", {{"consumed", consumed}});
    co_return consumed;
}

// False covers an unknown, a used and an expired code alike, and then no token is stored. The new
// rows carry `pair.code_hash`, not the `code_hash` argument, so the caller must put the same hash
// in both for revoke_tokens_of_code to find them.
Task<bool> redeem_authorization_code(const Pool& pool, std::string code_hash, std::int64_t now, TokenPair pair) {
    const bool consumed = co_await pool.with_write("starting token transaction", [&](Connection& c) {
        return issue_in_transaction(c, "consuming authorization code", pair,
                                    [&] { return consume_code_row(c, code_hash, now); });
    });
    log::info(target, "db: consume authorization code", {{"consumed", consumed}});
    if (consumed) {
        log_pair_issued(pair);
    }
    co_return consumed;
}

Task<std::int64_t> revoke_tokens_of_code(const Pool& pool, std::string code_hash) {
    // Both updates share one transaction, so a failure in the second cannot leave the access
    // tokens revoked and the refresh tokens usable.
    const std::int64_t revoked = co_await pool.with_write("starting code revocation transaction", [&](Connection& c) {
        const auto transaction = begin(c, "starting code revocation transaction");
        std::int64_t count = base::with_context("revoking the code's access tokens", [&] {
            // Counting only rows with `revoked` still 0 makes the result the number newly revoked:
            // one live access and one live refresh token give 2, and a repeat of the call gives 0.
            // Tokens from later rotations are included if their pair carried the same `code_hash`.
            Statement update(c, "UPDATE access_tokens SET revoked = 1 WHERE code_hash = ? AND revoked = 0");
            return update.bind(code_hash).run();
        });
        count += base::with_context("revoking the code's refresh tokens", [&] {
            Statement update(c, "UPDATE refresh_tokens SET revoked = 1 WHERE code_hash = ? AND revoked = 0");
            return update.bind(code_hash).run();
        });
        base::with_context("committing code revocation transaction", [&] { transaction->commit(); });
        return count;
    });
    log::info(target, "db: revoked the tokens of a replayed authorization code", {{"revoked", revoked}});
    co_return revoked;
}

Task<void> insert_access_token(const Pool& pool, std::string token_hash, std::string client_id,
                               std::int64_t account_id, std::optional<std::string> scope, std::int64_t expires_at) {
    co_await pool.with_write("inserting access token", [&](Connection& c) {
        // No `code_hash` is named here, unlike in insert_pair, so this call does not tie the token
        // to an authorization code.
        Statement insert(c, "INSERT INTO access_tokens (token_hash, client_id, account_id, scope, expires_at, revoked) VALUES (?, ?, ?, ?, ?, 0)");
        insert.bind_all(token_hash, client_id, account_id, scope, expires_at).run();
    });
    log::info(target, "db: issued access token", {{"client_id", client_id}, {"account_id", account_id}});
}

Task<std::optional<AccessToken>> get_valid_access_token(const Pool& pool, std::string token_hash, std::int64_t now) {
    // The empty function passed as `also` makes the other overload skip both the callback and the
    // explicit read transaction.
    co_return co_await get_valid_access_token(pool, std::move(token_hash), now, {});
}

Task<std::optional<AccessToken>> get_valid_access_token(const Pool& pool, std::string token_hash, std::int64_t now,
                                                        std::function<void(Connection&, const AccessToken&)> also) {
    auto token = co_await pool.with_connection("fetching valid access token", [&](Connection& c) {
        // One read of the database for both: SQLite takes and checks its
        // lock once instead of twice.
        std::optional<Transaction> read;
        // A lone SELECT needs no explicit transaction, so one is opened only when `also` will read
        // on the same connection.
        if (also) read.emplace(c);
        Statement select(c, "SELECT * FROM access_tokens WHERE token_hash = ? AND revoked = 0 AND expires_at >= ?");
        select.bind_all(token_hash, now);
        auto found = first_row(select, read_access_token);
        // Runs only for a valid token, while the transaction is still open, so its reads see the
        // same state of the database as the token lookup. If it throws, the exception leaves
        // before the commit and no token is returned.
        if (found && also) also(c, *found);
        if (read) read->commit();
        return found;
    });
    log::debug(target, "db: validate access token", {{"valid", token.has_value()}});
    co_return token;
}

Task<void> insert_refresh_token(const Pool& pool, std::string token_hash, std::string client_id,
                                std::int64_t account_id, std::int64_t expires_at,
                                std::optional<std::string> rotated_from) {
    co_await pool.with_write("inserting refresh token", [&](Connection& c) {
        Statement insert(c, "INSERT INTO refresh_tokens (token_hash, client_id, account_id, expires_at, rotated_from, revoked) VALUES (?, ?, ?, ?, ?, 0)");
        insert.bind_all(token_hash, client_id, account_id, expires_at, rotated_from).run();
    });
    log::info(target, "db: issued refresh token", {{"client_id", client_id}, {"account_id", account_id}});
}

Task<std::optional<RefreshToken>> get_valid_refresh_token(const Pool& pool, std::string token_hash, std::int64_t now) {
    auto token = co_await pool.with_connection("fetching valid refresh token", [&](Connection& c) {
        // Unknown, revoked and expired tokens all come back empty, so the caller cannot tell them
        // apart. The token is not spent by this; rotate_refresh_token makes its own check when it
        // deletes the row.
        Statement select(c, "SELECT * FROM refresh_tokens WHERE token_hash = ? AND revoked = 0 AND expires_at >= ?");
        select.bind_all(token_hash, now);
        return first_row(select, read_refresh_token);
    });
    log::debug(target, "db: validate refresh token", {{"valid", token.has_value()}});
    co_return token;
}

Task<bool> revoke_refresh_token(const Pool& pool, std::string token_hash) {
    const bool revoked = co_await pool.with_write(
        "revoking refresh token", [&](Connection& c) { return revoke_refresh_row(c, token_hash); });
    log::info(target, "db: revoked refresh token", {{"revoked", revoked}});
    co_return revoked;
}

Task<bool> rotate_refresh_token(const Pool& pool, std::string token_hash, TokenPair pair) {
    // Deleting the old row is the `spend` step. If two rotations of one token compete, the later
    // finds no row, returns false and its pair is never stored; if storing the new pair fails, the
    // old token is back after the rollback.
    const bool rotated = co_await pool.with_write("starting token transaction", [&](Connection& c) {
        return issue_in_transaction(c, "removing rotated refresh token", pair,
                                    [&] { return delete_refresh_row(c, token_hash); });
    });
    log::info(target, "db: removed rotated refresh token", {{"removed", rotated}});
    if (rotated) {
        log_pair_issued(pair);
    }
    co_return rotated;
}

// Used codes go even before they expire, since the tokens hold their own `code_hash` and
// revoke_tokens_of_code does not need the code row. Revoked access tokens, by contrast, stay until
// their expiry.
Task<std::int64_t> sweep_expired(const Pool& pool, std::int64_t now, std::stop_token stop) {
    // Each by its own index, so that a step finds its rows without a scan.
    const std::pair<const char*, const char*> sweeps[] = {
        {"sweeping expired authorization codes",
         "DELETE FROM authorization_codes WHERE rowid IN "
         "(SELECT rowid FROM authorization_codes WHERE expires_at < ? LIMIT ?)"},
        {"sweeping used authorization codes",
         "DELETE FROM authorization_codes WHERE rowid IN "
         "(SELECT rowid FROM authorization_codes WHERE used = 1 LIMIT ?)"},
        {"sweeping expired access tokens",
         "DELETE FROM access_tokens WHERE rowid IN (SELECT rowid FROM access_tokens WHERE expires_at < ? LIMIT ?)"},
        {"sweeping expired refresh tokens",
         "DELETE FROM refresh_tokens WHERE rowid IN (SELECT rowid FROM refresh_tokens WHERE expires_at < ? LIMIT ?)"},
        {"sweeping revoked refresh tokens",
         "DELETE FROM refresh_tokens WHERE rowid IN (SELECT rowid FROM refresh_tokens WHERE revoked = 1 LIMIT ?)"},
    };
    std::int64_t removed = 0;
    for (const auto& sweep : sweeps) {
        const std::string_view text = sweep.second;
        // Tells how many placeholders a text has: the timed ones take `now` and then the row
        // limit, the others the limit alone. A new timed sweep must contain this exact spelling,
        // or its values will not match its placeholders.
        const bool by_time = text.find("expires_at < ?") != std::string_view::npos;
        // Each call prepares a fresh statement and deletes at most `sweep_step_rows` rows. The
        // strict `<` complements the `>=` of the lookups, so a row expiring exactly at `now` is
        // still valid and is kept.
        removed += co_await sweep_in_steps(pool, sweep.first, stop, [&](Connection& c) {
            Statement del(c, text);
            if (by_time) del.bind(now);
            return del.bind(sweep_step_rows).run();
        });
    }
    co_return removed;
}

}  // namespace dorvane::db
