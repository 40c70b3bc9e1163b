#pragma once
// The administrators' pages: the gate every admin route runs first, the
// dashboard of accounts and settings, and the actions its forms post.

#include "dorvane/db/store.hpp"
#include "dorvane/web/app.hpp"

#include "net/server/http.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dorvane::web::admin {

/// The events of the admin pages.
inline constexpr std::string_view log_target = "dorvane::web::admin";

/// The accounts one dashboard page lists.
inline constexpr std::int64_t accounts_per_page = 100;

/// The signed-in administrator; anyone else is refused (a Rejection) with
/// the 403 page.
Task<db::Account> require_admin(const AppState& state, const Headers& headers);
Response forbidden();
/// The UTC calendar date, YYYY-MM-DD; 1970-01-01 outside the years -9999 to 9999.
std::string format_date(std::int64_t unix_seconds);
/// Refuses (a Rejection with the 400 page) the administrator's aiming `verb`
/// at their own account.
void refuse_self_action(const db::Account& admin, std::int64_t target_id, std::string_view verb);

/// GET /admin and GET /admin/accounts: `page` (from 1) of the accounts
/// whose address holds `q`.
Task<Response> dashboard(State state, Request& request);

Task<Response> account_ban(State state, Request& request);
Task<Response> account_unban(State state, Request& request);
Task<Response> account_force_logout(State state, Request& request);
Task<Response> account_reset_totp(State state, Request& request);
Task<Response> account_delete(State state, Request& request);
Task<Response> settings_set(State state, Request& request);

}  // namespace dorvane::web::admin
