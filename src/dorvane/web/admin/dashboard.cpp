// The admin dashboard: every account with its state, and every setting.

#include "dorvane/web/admin/admin.hpp"

#include "dorvane/web/failures.hpp"
#include "dorvane/web/templates.hpp"

#include <set>
#include <vector>

namespace dorvane::web::admin {

Task<Response> dashboard(State state, Request& request) {
    const db::Account admin = co_await require_admin(*state, request.headers);
    const std::set<std::int64_t> connected = co_await attempt(
        "checking upstream connections", [&] { return state->upstream->connected_account_ids(state->db); });
    std::vector<db::AdminAccountRow> rows =
        co_await attempt("listing accounts", [&] { return db::list_admin_account_rows(state->db); });
    templates::AdminTemplate page{.admin_email = admin.email, .accounts = {}, .settings = {}};
    page.accounts.reserve(rows.size());
    for (auto& row : rows) {
        const bool active = row.status == "active";
        page.accounts.push_back(templates::AccountRow{
            .email = std::move(row.email),
            .status = std::move(row.status),
            .created = format_date(row.created_at),
            .id = row.id,
            .is_admin = row.is_admin,
            .totp_enrolled = row.totp_enrolled,
            .active = active,
            .connected = connected.contains(row.id),
            .is_self = row.id == admin.id,
        });
    }
    std::vector<db::Setting> settings =
        co_await attempt("listing settings", [&] { return db::list_settings(state->db); });
    page.settings.reserve(settings.size());
    for (auto& setting : settings) {
        page.settings.push_back({std::move(setting.key), std::move(setting.value)});
    }
    co_return templates::render(200, page);
}

}  // namespace dorvane::web::admin
