// The OAuth consent page and the administrator's page.

#include "dorvane/web/templates/writer.hpp"

namespace dorvane::web::templates {
namespace {

// Appends a form with a single button that posts the account id to `action` as the hidden field
// account_id. The path and the id are escaped, but `button` goes in raw, so callers pass fixed
// markup with its entities already written, as in "Ban &amp; revoke". A value taken from a request
// or the database must not be passed there.
void action_form(Html& body, std::string_view action, std::int64_t id, std::string_view button) {
    body.raw("<form class=\"inline\" method=\"post\" action=\"")
        .text(action)
        .raw("\"><input type=\"hidden\" name=\"account_id\" value=\"")
        .number(id)
        .raw("\"><button type=\"submit\">")
        .raw(button)
        .raw("</button></form>\n");
}

}  // namespace

// The client name, scope and hidden fields all come in with the template and are escaped. Only the
// literals go through raw.
std::string html(const ConsentTemplate& page) {
    Html body;
    body.raw("<h1>Authorize access</h1>\n<div class=\"card\">\n<p><span class=\"primary\">")
        .text(page.client_name)
        .raw("</span> is requesting access to act on your behalf.</p>\n<p class=\"muted\">Scope: <code>")
        .text(page.scope)
        .raw("</code></p>\n<form method=\"get\" action=\"/authorize\">\n");
    // A GET form replaces the query of its action with its own fields, so whatever /authorize must
    // see again has to travel as hidden inputs. Name and value both stand inside double-quoted
    // attributes, hence text() for each.
    for (const auto& field : page.hidden_fields) {
        body.raw("<input type=\"hidden\" name=\"").text(field.name).raw("\" value=\"").text(field.value).raw("\">\n");
    }
    // Both buttons submit the same form, and the browser sends only the pressed one, so the
    // request carries either consent=granted or consent=denied beside the hidden fields.
    body.raw("<button type=\"submit\" name=\"consent\" value=\"granted\" class=\"primary\">Authorize</button>\n")
        .raw("<button type=\"submit\" name=\"consent\" value=\"denied\">Deny</button>\n</form>\n</div>\n");
    return document("Authorize - MCP", body.take());
}

std::string html(const AdminTemplate& page) {
    Html body;
    body.raw("<h1>MCP admin</h1>\n<p class=\"muted\">Signed in as <span class=\"primary\">")
        .text(page.admin_email)
        .raw("</span></p>\n<h2>Accounts</h2>\n<form class=\"inline\" method=\"get\" action=\"/admin/accounts\">\n")
        .raw("<input type=\"search\" name=\"q\" placeholder=\"address\" value=\"")
        .text(page.search)
        .raw("\">\n<button type=\"submit\">Search</button>\n</form>\n")
        .raw("<table>\n<tr><th>Email</th><th>Admin</th><th>2FA</th><th>Status</th>"
             "<th>Connected</th><th>Created</th><th>Actions</th></tr>\n");
    // Each row writes seven cells to match the header above. A new column needs a header, a cell
    // here and a larger colspan in the empty-table row.
    for (const auto& row : page.accounts) {
        body.raw("<tr><td><code>").text(row.email).raw("</code></td><td>").text(row.is_admin ? "yes" : "no");
        body.raw("</td><td>").text(row.totp_enrolled ? "on" : "off").raw("</td><td>").text(row.status);
        body.raw("</td><td>").text(row.connected ? "yes" : "no").raw("</td><td>").text(row.created);
        body.raw("</td><td class=\"row-actions\">\n");
        // The administrator's own row gets a label in place of the forms, so the page offers no
        // button to ban, log out or delete the account in use.
        if (row.is_self) {
            body.raw("<span class=\"muted\">You</span>\n");
        } else {
            // One of the two opposite actions is offered, chosen by row.active and not by the
            // status text shown in the Status cell.
            if (row.active) {
                action_form(body, "/admin/accounts/ban", row.id, "Ban &amp; revoke");
            } else {
                action_form(body, "/admin/accounts/unban", row.id, "Unban");
            }
            action_form(body, "/admin/accounts/force-logout", row.id, "Force logout");
            if (row.totp_enrolled) {
                action_form(body, "/admin/accounts/reset-totp", row.id, "Reset 2FA");
            }
            action_form(body, "/admin/accounts/delete", row.id, "Delete");
        }
        body.raw("</td></tr>\n");
    }
    // "No accounts yet." needs both an empty search and page 1. An empty page 3 without a search
    // gets the other text, because earlier pages may still hold accounts.
    if (page.accounts.empty()) {
        body.raw("<tr><td colspan=\"7\" class=\"muted\">")
            .raw(page.search.empty() && page.page == 1 ? "No accounts yet." : "No matching accounts on this page.")
            .raw("</td></tr>\n");
    }
    body.raw("</table>\n<p class=\"muted\">Page ").number(page.page);
    // An empty href means there is no such page to link to. The href is escaped like other values,
    // so an ampersand in its query becomes &amp;, which the browser turns back when it reads the
    // attribute.
    if (!page.previous_href.empty()) {
        body.raw(" &middot; <a rel=\"prev\" href=\"").text(page.previous_href).raw("\">Previous</a>");
    }
    if (!page.next_href.empty()) {
        body.raw(" &middot; <a rel=\"next\" href=\"").text(page.next_href).raw("\">Next</a>");
    }
    body.raw("</p>\n<p class=\"muted\">An account's upstream connection is its own: whether one is connected is "
             "shown, but its URL and credential are never listed or readable here.</p>\n<h2>Settings</h2>\n")
        .raw("<form class=\"inline\" method=\"post\" action=\"/admin/settings\">\n")
        .raw("<input type=\"text\" name=\"key\" placeholder=\"key\" required>\n")
        .raw("<input type=\"text\" name=\"value\" placeholder=\"value\">\n")
        .raw("<button type=\"submit\">Set</button>\n</form>\n<table>\n<tr><th>Key</th><th>Value</th></tr>\n");
    for (const auto& setting : page.settings) {
        body.raw("<tr><td><code>").text(setting.key).raw("</code></td><td>").text(setting.value).raw("</td></tr>\n");
    }
    if (page.settings.empty()) {
        body.raw("<tr><td colspan=\"2\" class=\"muted\">No settings.</td></tr>\n");
    }
    body.raw("</table>\n");
    return document("Admin - MCP", body.take());
}

}  // namespace dorvane::web::templates
