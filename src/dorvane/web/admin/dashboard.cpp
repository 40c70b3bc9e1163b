// The admin dashboard: every account with its state, and every setting.

#include "dorvane/web/admin/admin.hpp"

#include "dorvane/web/templates.hpp"

#include <set>
#include <vector>

namespace dorvane::web::admin {

Task<Response> dashboard(State state, Request& request) {
    auto admin = co_await require_admin(*state, request.headers);
    if (!admin) {
        co_return std::move(admin.error());
    }
    std::set<std::int64_t> connected;
    try {
        connected = co_await state->upstream->connected_account_ids(state->db);
    } catch (const std::exception& error) {
        co_return internal_error("checking upstream connections", error);
    }
    std::vector<db::AdminAccountRow> rows;
    try {
        rows = co_await db::list_admin_account_rows(state->db);
    } catch (const std::exception& error) {
        co_return internal_error("listing accounts", error);
    }
    templates::AdminTemplate page{.admin_email = admin->email, .accounts = {}, .settings = {}};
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
            .is_self = row.id == admin->id,
        });
    }
    std::vector<db::Setting> settings;
    try {
        settings = co_await db::list_settings(state->db);
    } catch (const std::exception& error) {
        co_return internal_error("listing settings", error);
    }
    page.settings.reserve(settings.size());
    for (auto& setting : settings) {
        page.settings.push_back({std::move(setting.key), std::move(setting.value)});
    }
    co_return templates::render(200, page);
}

}  // namespace dorvane::web::admin
