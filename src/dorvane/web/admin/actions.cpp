// The admin actions: each reads its form, passes the gate, makes one store
// change (a transaction where it takes several statements) and goes back to
// the dashboard.

#include "dorvane/web/admin/admin.hpp"

#include "dorvane/web/cookies.hpp"
#include "dorvane/web/failures.hpp"
#include "dorvane/web/templates.hpp"

#include "base/text.hpp"
#include "net/server/extract.hpp"

#include <functional>

namespace dorvane::web::admin {
namespace {

using Change = std::function<Task<void>(const db::Pool&, std::int64_t)>;

struct AccountAction {
    /// The verb refused on the administrator's own account; empty when allowed.
    std::string_view self_verb;
    std::string_view context;
    Change change;
    /// The account loses its access: what it holds elsewhere ends too.
    bool cuts_off = false;
};

Task<Response> run_account_action(const AppState& state, const Request& request, const AccountAction& action) {
    // Named: g++ 12 mishandles a temporary list inside a co_await.
    auto reading = net::server::read_form(request, {{"account_id"}});
    const auto form = co_await std::move(reading);
    const std::int64_t account_id = form.integer("account_id");
    const db::Account admin = co_await require_admin(state, request.headers);
    if (!action.self_verb.empty()) {
        refuse_self_action(admin, account_id, action.self_verb);
    }
    co_await attempt(action.context, [&] { return action.change(state.db, account_id); });
    if (action.cuts_off) state.cut_offs->cut_off(account_id);
    co_return oauth_as::redirect_with_cookie("/admin/accounts", std::nullopt);
}

Task<void> ban(const db::Pool& pool, std::int64_t id) {
    co_await db::ban_account_and_revoke_tokens(pool, id);
}
Task<void> unban(const db::Pool& pool, std::int64_t id) {
    std::string status = "active";
    co_await db::set_account_status(pool, id, std::move(status));
}
Task<void> force_logout(const db::Pool& pool, std::int64_t id) {
    co_await db::force_logout_account(pool, id);
}
Task<void> reset_second_factor(const db::Pool& pool, std::int64_t id) {
    co_await db::reset_totp(pool, id);
}
Task<void> remove(const db::Pool& pool, std::int64_t id) {
    co_await db::delete_account(pool, id);
}

}  // namespace

Task<Response> account_ban(State state, Request& request) {
    co_return co_await run_account_action(*state, request, {"ban", "banning account", ban, true});
}

Task<Response> account_unban(State state, Request& request) {
    co_return co_await run_account_action(*state, request, {"", "unbanning account", unban});
}

Task<Response> account_force_logout(State state, Request& request) {
    co_return co_await run_account_action(*state, request, {"", "forcing logout", force_logout, true});
}

Task<Response> account_reset_totp(State state, Request& request) {
    co_return co_await run_account_action(*state, request, {"", "resetting second factor", reset_second_factor});
}

Task<Response> account_delete(State state, Request& request) {
    co_return co_await run_account_action(*state, request, {"delete", "deleting account", remove, true});
}

Task<Response> settings_set(State state, Request& request) {
    // Named: g++ 12 mishandles a temporary list inside a co_await.
    auto reading = net::server::read_form(request, {{"key"}, {"value", false}});
    auto form = co_await std::move(reading);
    co_await require_admin(*state, request.headers);
    std::string key(base::text::trim(form.at("key")));
    if (key.empty()) {
        co_return templates::error_page(400, "Setting key must not be empty");
    }
    std::string value = form.take("value");
    co_await attempt("saving setting", [&] { return db::set_setting(state->db, std::move(key), std::move(value)); });
    co_return oauth_as::redirect_with_cookie("/admin", std::nullopt);
}

}  // namespace dorvane::web::admin
