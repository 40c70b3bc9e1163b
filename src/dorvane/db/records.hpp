#pragma once
// Reading rows into the store's records, by column name, and beginning a
// transaction under a context: the store's own helpers.

#include "dorvane/db/store.hpp"

#include "base/error.hpp"

#include <memory>
#include <stop_token>
#include <string_view>

namespace dorvane::db {

Account read_account(const Row& row);
AccessToken read_access_token(const Row& row);
OAuthClient read_oauth_client(const Row& row);
AuthorizationCode read_authorization_code(const Row& row);
RefreshToken read_refresh_token(const Row& row);
Setting read_setting(const Row& row);
AdminAccountRow read_admin_account_row(const Row& row);

/// The most rows a step of a sweep removes: each step is one short write.
inline constexpr std::int64_t sweep_step_rows = 250;

/// Runs `step` (a write that removes at most sweep_step_rows rows and gives
/// how many it removed) again and again, each in a write turn of its own so
/// that other writes go between, until it removes fewer or `stop` is
/// requested; the rows removed.
template <class Step>
Task<std::int64_t> sweep_in_steps(const Pool& pool, std::string_view context, const std::stop_token& stop, Step step) {
    std::int64_t removed = 0;
    while (!stop.stop_requested()) {
        const std::int64_t now_removed = co_await pool.with_write(context, step);
        removed += now_removed;
        if (now_removed < sweep_step_rows) break;
    }
    co_return removed;
}

/// Records that the account used the client now: claimed it from its
/// consent page, or (`granted`) was issued a code for it. Nothing for a
/// client that is gone.
void record_client_use(Connection& connection, std::int64_t account_id, const std::string& client_id, bool granted);
/// Marks the account's claim or grant of the client used now, if it has one.
void touch_client_use(Connection& connection, std::int64_t account_id, const std::string& client_id);
/// Past `max` clients the account claimed without a grant (or granted),
/// removes the least recently used of them other than `kept`: the account's
/// codes and tokens for it, its use, and the client unless another account
/// uses it. The uses removed.
std::int64_t drop_uses_past_bound(Connection& connection, std::int64_t account_id, bool granted,
                                  const std::string& kept, std::int64_t max);

/// Begins a write transaction under `context`.
inline std::unique_ptr<Transaction> begin(Connection& connection, std::string_view context) {
    return base::with_context(context,
                              [&] { return std::make_unique<Transaction>(connection, Transaction::Kind::write); });
}

}  // namespace dorvane::db
