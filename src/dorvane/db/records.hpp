#pragma once
// Reading rows into the store's records, by column name; and the helpers
// that run a store operation on the blocking pool under its context.

#include "dorvane/db/store.hpp"

#include "base/error.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dorvane::db {

Account read_account(const Row& row);
AccessToken read_access_token(const Row& row);
OAuthClient read_oauth_client(const Row& row);
AuthorizationCode read_authorization_code(const Row& row);
RefreshToken read_refresh_token(const Row& row);
Setting read_setting(const Row& row);
AdminAccountRow read_admin_account_row(const Row& row);

/// Runs `job` with a pooled connection on the blocking pool; any failure,
/// waiting for the connection included, comes out under `context`. Jobs
/// capture strings by reference: g++ 12 frees by-value captures of a
/// temporary inside a co_await expression twice.
template <class Job>
auto in_store(const Pool& pool, std::string context, Job job) {
    return pool.runtime().blocking([pool, context = std::move(context), job = std::move(job)]() mutable {
        return base::with_context(context, [&] {
            auto lease = pool.acquire();
            return job(*lease);
        });
    });
}

/// The same for a multi-step write whose steps name their own contexts:
/// only waiting for the connection comes out under `context`.
template <class Job>
auto in_pool(const Pool& pool, std::string context, Job job) {
    return pool.runtime().blocking([pool, context = std::move(context), job = std::move(job)]() mutable {
        auto lease = base::with_context(context, [&] { return pool.acquire(); });
        return job(*lease);
    });
}

/// Begins a transaction under `context`.
inline std::unique_ptr<Transaction> begin(Connection& connection, std::string_view context) {
    return base::with_context(context, [&] { return std::make_unique<Transaction>(connection); });
}

/// The first row of `statement` read by `read`, or none.
template <class Read>
auto first_row(Statement& statement, Read read) -> std::optional<decltype(read(statement.row()))> {
    if (!statement.step()) {
        return std::nullopt;
    }
    return read(statement.row());
}

/// Every row of `statement` read by `read`.
template <class Read>
auto all_rows(Statement& statement, Read read) -> std::vector<decltype(read(statement.row()))> {
    std::vector<decltype(read(statement.row()))> rows;
    while (statement.step()) {
        rows.push_back(read(statement.row()));
    }
    return rows;
}

}  // namespace dorvane::db
