// The admin gate and the answers the admin pages share.

#include "dorvane/web/admin/admin.hpp"

#include "dorvane/web/accounts.hpp"
#include "dorvane/web/templates.hpp"

#include "base/log.hpp"

#include <fmt/format.h>

#include <chrono>

namespace dorvane::web::admin {
namespace log = base::log;
namespace {
constexpr std::string_view target = "dorvane::web::admin";
}  // namespace

Task<std::expected<db::Account, Response>> require_admin(const AppState& state, const Headers& headers) {
    auto account = co_await accounts::current_account(state, headers);
    if (!account) {
        log::warn(target, "admin access denied: no authenticated session");
        co_return std::unexpected(forbidden());
    }
    if (!account->is_admin) {
        log::warn(target, "admin access denied: not an administrator", {{"account_id", account->id}});
        co_return std::unexpected(forbidden());
    }
    co_return std::move(*account);
}

Response forbidden() {
    return templates::error_page(403, "Forbidden: administrator access is required.");
}

Response internal_error(std::string_view context, const std::exception& error) {
    return templates::internal_error_page(target, context, error);
}

std::string format_date(std::int64_t unix_seconds) {
    using namespace std::chrono;
    constexpr std::int64_t day = 86400;
    const std::int64_t first = sys_days(year(-9999) / January / 1).time_since_epoch().count() * day;
    constexpr std::int64_t past_last = 253402300800;  // 10000-01-01T00:00:00Z
    if (unix_seconds < first || unix_seconds >= past_last) {
        unix_seconds = 0;
    }
    // Floor division, so the second before the epoch is still 1969-12-31.
    std::int64_t days = unix_seconds / day;
    if (unix_seconds % day < 0) {
        --days;
    }
    const year_month_day date{sys_days(std::chrono::days(days))};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
}

std::optional<Response> reject_self_action(const db::Account& admin, std::int64_t target_id, std::string_view verb) {
    if (target_id != admin.id) {
        return std::nullopt;
    }
    log::warn(target, "admin self-action refused: an administrator cannot ban or delete their own account",
              {{"account_id", admin.id}, {"verb", std::string(verb)}});
    return templates::error_page(
        400, fmt::format("You cannot {} your own administrator account. Manage it from your account page.", verb));
}

}  // namespace dorvane::web::admin
