#pragma once
// Reading rows into the store's records, by column name, and beginning a
// transaction under a context: the store's own helpers.

#include "dorvane/db/store.hpp"

#include "base/error.hpp"

#include <memory>
#include <string_view>

namespace dorvane::db {

Account read_account(const Row& row);
AccessToken read_access_token(const Row& row);
OAuthClient read_oauth_client(const Row& row);
AuthorizationCode read_authorization_code(const Row& row);
RefreshToken read_refresh_token(const Row& row);
Setting read_setting(const Row& row);
AdminAccountRow read_admin_account_row(const Row& row);

/// Begins a write transaction under `context`.
inline std::unique_ptr<Transaction> begin(Connection& connection, std::string_view context) {
    return base::with_context(context,
                              [&] { return std::make_unique<Transaction>(connection, Transaction::Kind::write); });
}

}  // namespace dorvane::db
