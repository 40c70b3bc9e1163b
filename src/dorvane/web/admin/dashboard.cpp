// The admin dashboard: the accounts a page at a time, newest first, with
// their state, found by address; and every setting.

#include "dorvane/web/admin/admin.hpp"

#include "dorvane/web/accounts.hpp"
#include "dorvane/web/failures.hpp"
#include "dorvane/web/templates.hpp"

#include "base/text.hpp"
#include "net/server/extract.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <vector>

namespace dorvane::web::admin {
namespace {

constexpr std::int64_t max_page = 1'000'000;

Response bad_page_request(std::string message) {
    return templates::error_page(400, std::move(message));
}

// The page and the search the query asks for; refused (a Rejection with the
// 400 page) past their bounds.
std::pair<std::int64_t, std::string> page_and_search(const Request& request) {
    const auto query = net::server::read_query(request, {{"page", false}, {"q", false}});
    std::int64_t page = 1;
    if (const auto text = query.get("page")) {
        // Digits alone: a sign, an exponent or a number past any integer
        // gets the same page as one out of range.
        const bool digits = !text->empty() && std::ranges::all_of(*text, [](char c) { return c >= '0' && c <= '9'; });
        const bool fits = digits && std::from_chars(text->data(), text->data() + text->size(), page).ec == std::errc();
        if (!fits || page < 1 || page > max_page) {
            throw net::server::Rejection(bad_page_request(fmt::format("Enter a page from 1 to {}.", max_page)));
        }
    }
    const std::string_view typed = base::text::trim(query.get("q").value_or(""));
    if (typed.size() > accounts::max_email_bytes) {
        throw net::server::Rejection(bad_page_request(
            fmt::format("Search by at most {} bytes of an address.", accounts::max_email_bytes)));
    }
    return {page, db::normalize_email(typed)};
}

// An address as the page shows it: cut at the longest a new one may be,
// with the count of bytes left out.
std::string shown_email(const std::string& start, std::int64_t whole_bytes) {
    const std::size_t kept = base::text::utf8_prefix_length(start, accounts::max_email_bytes);
    if (static_cast<std::int64_t>(kept) == whole_bytes) {
        return start;
    }
    return start.substr(0, kept) + base::text::cut_mark(static_cast<std::size_t>(whole_bytes) - kept);
}

std::string page_href(std::int64_t page, const std::string& search) {
    std::string href = fmt::format("/admin/accounts?page={}", page);
    if (!search.empty()) {
        href += "&q=" + base::text::form_urlencode(search);
    }
    return href;
}

}  // namespace

Task<Response> dashboard(State state, Request& request) {
    const db::Account admin = co_await require_admin(*state, request.headers);
    const auto [page_number, search] = page_and_search(request);
    const std::set<std::int64_t> connected = co_await attempt(
        "checking upstream connections", [&] { return state->upstream->connected_account_ids(state->db); });
    // One row past the page tells whether a next page exists.
    const db::AdminAccountQuery query{
        .offset = (page_number - 1) * accounts_per_page, .limit = accounts_per_page + 1, .search = search};
    std::vector<db::AdminAccountRow> rows =
        co_await attempt("listing accounts", [&] { return db::list_admin_account_rows(state->db, query); });
    const bool has_next = static_cast<std::int64_t>(rows.size()) > accounts_per_page;
    if (has_next) {
        rows.pop_back();
    }
    templates::AdminTemplate page{
        .admin_email = base::text::cut_to(admin.email, accounts::max_email_bytes),
        .accounts = {},
        .settings = {},
        .search = search,
        .page = page_number,
        .previous_href = page_number > 1 ? page_href(page_number - 1, search) : "",
        .next_href = has_next ? page_href(page_number + 1, search) : "",
    };
    page.accounts.reserve(rows.size());
    for (auto& row : rows) {
        const bool active = row.status == "active";
        page.accounts.push_back(templates::AccountRow{
            .email = shown_email(row.email, row.email_bytes),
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
