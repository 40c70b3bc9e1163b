// The admin gate and the answers the admin pages share.

#include "dorvane/web/admin/admin.hpp"

#include "dorvane/web/accounts.hpp"
#include "dorvane/web/templates.hpp"

#include "base/log.hpp"
#include "base/log/rate_limited.hpp"

#include <fmt/format.h>

#include <chrono>

namespace dorvane::web::admin {
namespace log = base::log;

// Resolves the account from the request's headers, then tests its admin flag. Both refusals throw
// the same 403 page, so only the log tells a missing session from an account without the right. A
// caller that gets a value back needs no further check.
Task<db::Account> require_admin(const AppState& state, const Headers& headers) {
    auto account = co_await accounts::current_account(state, headers);
    if (!account) {
        // Static, so the limiter is shared by all requests; a fresh one per call would have
        // nothing to count against.
        static log::RateLimited no_session(log_target, "admin access denied: no authenticated session");
        no_session.warn();
        throw net::server::Rejection(forbidden());
    }
    if (!account->is_admin) {
        static log::RateLimited not_admin(log_target, "admin access denied: not an administrator");
        not_admin.warn({{"account_id", account->id}});
        throw net::server::Rejection(forbidden());
    }
    co_return std::move(*account);
}

Response forbidden() {
    return templates::error_page(403, "Forbidden: administrator access is required.");
}

std::string format_date(std::int64_t unix_seconds) {
    using namespace std::chrono;
    constexpr std::int64_t day = 86400;
    const std::int64_t first = sys_days(year(-9999) / January / 1).time_since_epoch().count() * day;
    constexpr std::int64_t past_last = 253402300800;  // 10000-01-01T00:00:00Z
    // The upper bound is exclusive: 253402300799 still gives 9999-12-31, while 253402300800 falls
    // back to 1970-01-01.
    if (unix_seconds < first || unix_seconds >= past_last) {
        unix_seconds = 0;
    }
    // Floor division, so the second before the epoch is still 1969-12-31.
    std::int64_t days = unix_seconds / day;
    // Division truncates toward zero: -1 gives quotient 0 and remainder -1, so the day becomes -1.
    // For -86400 the remainder is 0 and the quotient -1 already stands.
    if (unix_seconds % day < 0) {
        --days;
    }
    const year_month_day date{sys_days(std::chrono::days(days))};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
}

// Call it before changing anything: the refusal is the throw, and a plain return means the action
// may go on.
void refuse_self_action(const db::Account& admin, std::int64_t target_id, std::string_view verb) {
    if (target_id != admin.id) {
        return;
    }
    log::warn(log_target, "admin self-action refused: an administrator cannot ban or delete their own account",
              {{"account_id", admin.id}, {"verb", std::string(verb)}});
    throw net::server::Rejection(templates::error_page(
        400, fmt::format("You cannot {} your own administrator account. Manage it from your account page.", verb)));
}

}  // namespace dorvane::web::admin
