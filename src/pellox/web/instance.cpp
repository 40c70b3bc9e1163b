/*
 * Serves the pages on which a signed-in account saves, tests and removes its YouTrack instance.
 * The routes lead to handlers that look up the current account and redirect to the login page when
 * there is none. Saving and testing both probe the instance by asking it for the token's own user,
 * then share one follow-up that turns the outcome into a page. The stored row links the requests:
 * saving writes it, a successful probe marks it verified, and the page is filled from a fresh read
 * of it.
 */
#include "pellox/web/instance.hpp"

#include <tuple>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "dorvane/web/accounts.hpp"
#include "dorvane/web/cookies.hpp"
#include "dorvane/web/failures.hpp"
#include "dorvane/web/same_origin.hpp"
#include "dorvane/web/templates.hpp"
#include "dorvane/web/templates/writer.hpp"
#include "net/http_client.hpp"
#include "net/server/extract.hpp"
#include "pellox/db.hpp"
#include "pellox/web/instances.hpp"
#include "quarnet/api/users.hpp"
#include "quarnet/client.hpp"

namespace pellox::web::instance {
namespace log = base::log;
using dorvane::web::attempt;
namespace {

Response to_login() { return dorvane::web::oauth_as::redirect_with_cookie("/login", std::nullopt); }

// The span is a view of the same bytes, not a copy, so the text must outlive it.
std::span<const std::uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string trimmed_base_url(std::string_view typed) {
    std::string_view url = base::text::trim(typed);
    // Drops every trailing slash, so `host/path//` becomes `host/path`. Input made only of slashes
    // ends up empty, which base_url_error then refuses.
    while (url.ends_with('/')) {
        url.remove_suffix(1);
    }
    return std::string(url);
}

// The refusal of a base URL, or empty for one the service may call: an
// absolute http or https URL that carries no user name or password.
std::string base_url_error(std::string_view url) {
    const auto parsed = base::url::parse(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
        return fmt::format("Enter the full YouTrack base URL, e.g. {}.", example_base_url);
    }
    if (!parsed->username.empty() || !parsed->password.empty()) {
        return "Leave the user name and password out of the base URL: the permanent token is the only credential.";
    }
    return {};
}

// The refusal of a value past its bound, or empty when each fits.
std::string too_long_error(std::string_view base_url, std::string_view token, std::string_view label) {
    const std::tuple<std::string_view, std::string_view, std::size_t> values[] = {
        {"base URL", base_url, max_base_url_bytes},
        {"token", token, max_token_bytes},
        {"label", label, max_label_bytes},
    };
    // Sizes count bytes, not characters: ten letters of two UTF-8 bytes each count as 20. A value
    // exactly at its bound passes, and only the first one past its bound is reported.
    for (const auto& [name, value, bound] : values) {
        if (value.size() > bound) {
            return fmt::format("Enter a {} of at most {} bytes.", name, bound);
        }
    }
    return {};
}

}  // namespace

std::string message(InstanceProbe probe, std::string_view base_url) {
    switch (probe) {
    case InstanceProbe::TokenRejected:
        return "YouTrack rejected this token. Mint a fresh permanent token in YouTrack under Profile -> Account "
               "Security -> Tokens, give it the YouTrack scope, and paste it here.";
    case InstanceProbe::Unreachable:
        return fmt::format("Could not reach {}. Check the base URL and that the host is reachable.", base_url);
    case InstanceProbe::RefusedAddress:
        return fmt::format("{} is a loopback, link-local or private address, which this service does not connect to.",
                           base_url);
    // Leaves the switch for the return below it, so that the function yields a text on every path.
    case InstanceProbe::NotYouTrack:
        break;
    }
    return fmt::format("{} responded, but not like a YouTrack instance. Check the base URL points at YouTrack, for "
                       "example {}.",
                       base_url, example_base_url);
}

// Login `dev` with full name `Dev User` gives `dev (Dev User)`; without a full name the login
// stands alone.
std::string resolved_login(const quarnet::models::User& user) {
    return user.full_name.empty() ? user.login : fmt::format("{} ({})", user.login, user.full_name);
}

// Yields the user's display name, or the reason for the failure. The reference and the view are
// not copied, so what they refer to must live until the task ends; both callers await it at once
// and keep the URL in their own frame.
Task<std::expected<std::string, InstanceProbe>> probe_instance(const YouTrackInstances& instances,
                                                               std::string_view base_url, base::Secret token) {
    const auto client = instances.client(base_url, std::move(token));
    std::optional<InstanceProbe> failure;
    try {
        const auto user = co_await quarnet::api::get_user_me(client);
        // A reply that could be read but names no login does not count as a connection, as there
        // is no user to show for it.
        if (!user.login.empty()) {
            co_return resolved_login(user);
        }
        failure = InstanceProbe::NotYouTrack;
    } catch (const quarnet::client::ClientError& error) {
        using Kind = quarnet::client::ClientError::Kind;
        const bool rejected = error.kind() == Kind::Status && (error.status() == 401 || error.status() == 403);
        // An error without a source gives a null pointer here, and the cast of null is null, so it
        // does not count as refused.
        const bool refused = dynamic_cast<const net::RefusedPeerError*>(error.source()) != nullptr;
        // The order matters: a refused address is known by the error's source, whatever the
        // error's kind, so it is tested before Transport, which would report it as merely
        // unreachable. Of the status errors, 401 and 403 blame the token, while a 500, for
        // example, falls through to NotYouTrack.
        failure = refused                           ? InstanceProbe::RefusedAddress
                  : error.kind() == Kind::Transport ? InstanceProbe::Unreachable
                  : rejected                        ? InstanceProbe::TokenRejected
                                                    : InstanceProbe::NotYouTrack;
    } catch (const std::exception&) {
        // Other exceptions become a probe result too, so the user gets a page with a hint about
        // the base URL.
        failure = InstanceProbe::NotYouTrack;
    }
    // `failure` is set on every path that gets here: by the empty login or by one of the two
    // handlers.
    co_return std::unexpected(*failure);
}

std::string html(const InstanceTemplate& page) {
    using dorvane::web::templates::escape_html;
    dorvane::web::templates::Html body;
    body.raw("<h1>Your YouTrack instance</h1>\n<div class=\"card\">\n");
    if (!page.notice.empty()) {
        body.raw("<p class=\"primary\">").text(page.notice).raw("</p>\n");
    }
    body.error(page.error);
    if (page.configured) {
        body.raw("<p>This account calls <code>")
            .text(page.base_url)
            .raw("</code>")
            .raw(page.verified ? " (connection verified)" : " (not yet verified)")
            .raw(".</p>\n<p class=\"muted\">Your token is stored encrypted and is never shown again. To change it, "
                 "enter a new one below.</p>\n");
    } else {
        body.raw("<p>This account has no YouTrack instance yet, so its tool calls have nothing to act on. Add one "
                 "below.</p>\n");
    }
    // These strings go into the input tags as ready-made attributes, so the values are escaped
    // here. Otherwise a double quote in a stored label would end its attribute early.
    const std::string url_extra =
        fmt::format("placeholder=\"{}\" value=\"{}\"", escape_html(example_base_url), escape_html(page.base_url));
    const std::string label_extra = fmt::format("value=\"{}\"", escape_html(page.label));
    // The URL and the label are prefilled, but the token input gets no value even when one is
    // stored. Changing only the label therefore means entering the token again, since instance_set
    // refuses an empty one.
    body.raw("<form method=\"post\" action=\"")
        .text(page.form_action)
        .raw("\">\n<p>")
        .input("YouTrack base URL", "url", "base_url", "url", true, url_extra)
        .raw("</p>\n<p>")
        .input("Permanent API token", "password", "token", "off", true)
        .raw("</p>\n<p>")
        .input("Label (optional)", "text", "label", "off", false, label_extra)
        .raw("</p>\n<button type=\"submit\" class=\"primary\">Save and test</button>\n</form>\n");
    // Testing and removing act on a stored row, so their buttons appear only when there is one.
    if (page.configured) {
        body.raw("<form method=\"post\" action=\"/instance/test\">\n<button type=\"submit\">Test connection</button>\n"
                 "</form>\n<form method=\"post\" action=\"/instance/remove\">\n<button type=\"submit\">Remove this "
                 "instance</button>\n</form>\n");
    }
    body.raw("<p class=\"muted\">Mint a permanent token in YouTrack under Profile &rarr; Account Security &rarr; "
             "Tokens, and give it the YouTrack scope. Saving here checks the token against your instance so a bad "
             "token surfaces now, not at tool-call time.</p>\n")
        .raw("<p class=\"muted\"><a href=\"/account\">Back to your account</a></p>\n</div>\n");
    return dorvane::web::templates::document("YouTrack instance - pellox", body.take());
}

// Loads the row on each call, so a page shown after a save or a successful test reflects the new
// state. The form fields come from that row and not from the request: after a refused save the
// user sees the stored values again, not the typed ones.
Task<Response> instance_page(const dorvane::web::AppState& state, std::int64_t account_id, std::string error,
                             std::string notice, std::uint16_t status) {
    const auto row =
        co_await attempt("loading youtrack instance", [&] { return db::get_youtrack_instance(state.db, account_id); });
    InstanceTemplate page{.error = std::move(error), .notice = std::move(notice)};
    if (row) {
        page.base_url = row->base_url;
        page.label = row->label.value_or("");
        page.configured = true;
        page.verified = row->verified_at.has_value();
    }
    co_return dorvane::web::templates::render(status, page);
}

namespace {

using Probed = std::expected<std::string, InstanceProbe>;

bool refused_address(const Probed& probed) { return !probed && probed.error() == InstanceProbe::RefusedAddress; }

// The page after a probe of `base_url`: why it failed (an address the
// service refuses is refused input), or the instance recorded as verified
// and "{connected} {user}.".
Task<Response> after_probe(const dorvane::web::AppState& state, std::int64_t account_id, const std::string& base_url,
                           const Probed& probed, std::string_view connected) {
    if (!probed) {
        // Failures other than a refused address answer 200 with the reason on the page. On a save
        // the instance has been stored by then, even if its token was rejected.
        const std::uint16_t status = refused_address(probed) ? 400 : 200;
        co_return co_await instance_page(state, account_id, message(probed.error(), base_url), "", status);
    }
    // Must come before the page is built, because instance_page reads the row again and takes
    // `verified` from it.
    co_await attempt("recording the connection test",
                     [&] { return db::mark_youtrack_instance_verified(state.db, account_id); });
    // For the user `dev (Dev User)` after a test, the notice reads `Connected as dev (Dev User).`
    co_return co_await instance_page(state, account_id, "", fmt::format("{} {}.", connected, *probed), 200);
}

}  // namespace

Task<Response> instance_form(Pages pages, Request& request) {
    const auto account = co_await dorvane::web::accounts::current_account(*pages.state, request.headers);
    if (!account) {
        co_return to_login();
    }
    co_return co_await instance_page(*pages.state, account->id, "", "", 200);
}

Task<Response> instance_set(Pages pages, Request& request) {
    // Named: g++ 12 mishandles a temporary list inside a co_await.
    auto reading = net::server::read_form(request, {{"base_url"}, {"token"}, {"label", false}});
    const auto form = co_await std::move(reading);
    const auto account = co_await dorvane::web::accounts::current_account(*pages.state, request.headers);
    if (!account) {
        co_return to_login();
    }
    const std::string base_url = trimmed_base_url(form.at("base_url"));
    const std::string_view typed_token = base::text::trim(form.at("token"));
    const std::string_view typed_label = base::text::trim(form.get("label").value_or(""));
    // Lengths are checked first, so that the URL parser and the encryption below work on bounded
    // input.
    if (auto refusal = too_long_error(base_url, typed_token, typed_label); !refusal.empty()) {
        co_return co_await instance_page(*pages.state, account->id, std::move(refusal), "", 400);
    }
    base::Secret token(typed_token);
    if (auto refusal = base_url_error(base_url); !refusal.empty()) {
        co_return co_await instance_page(*pages.state, account->id, std::move(refusal), "", 400);
    }
    // The token was trimmed above, so one made only of spaces is refused here as well.
    if (token.empty()) {
        co_return co_await instance_page(*pages.state, account->id, "A permanent YouTrack API token is required.", "", 400);
    }
    // Sealed before the probe, because the probe takes the token by move and leaves none here to
    // encrypt.
    dorvane::crypto::Bytes sealed = attempt("encrypting the YouTrack token",
                                            [&] { return pages.state->crypto.encrypt(text_bytes(token.expose())); });
    std::optional<std::string> label;
    // A blank label is stored as absent, not as an empty string; instance_page shows an absent
    // label as an empty field.
    if (!typed_label.empty()) {
        label = std::string(typed_label);
    }
    // Probed before it is stored, so that a URL the service will not reach is not saved.
    const Probed probed = co_await probe_instance(*pages.instances, base_url, std::move(token));
    // Only a refused address prevents the store. With an unreachable host or a rejected token the
    // instance is still saved, so the user can try again with the test button without retyping the
    // token.
    if (!refused_address(probed)) {
        // The lambda moves `sealed` and `label` away, so it is good for a single run.
        co_await attempt("storing the youtrack instance", [&] {
            return db::upsert_youtrack_instance(pages.state->db, account->id, base_url, std::move(sealed),
                                                std::move(label));
        });
        log::info(log_target, "youtrack instance stored for account",
                  {{"account_id", account->id}, {"base_url", base_url}});
    }
    // Comes after the store, so that a successful probe has a row to mark as verified. For a
    // refused address nothing was written, and the page shows the account's earlier instance, if
    // it had one.
    co_return co_await after_probe(*pages.state, account->id, base_url, probed, "Saved and connected as");
}

Task<Response> instance_test(Pages pages, Request& request) {
    const auto account = co_await dorvane::web::accounts::current_account(*pages.state, request.headers);
    if (!account) {
        co_return to_login();
    }
    const auto row = co_await attempt("loading youtrack instance",
                                      [&] { return db::get_youtrack_instance(pages.state->db, account->id); });
    // There may be no row, for example when the instance was removed in another tab. The instance
    // page then offers the empty form.
    if (!row) {
        co_return dorvane::web::oauth_as::redirect_with_cookie("/instance", std::nullopt);
    }
    base::Secret token = attempt("unsealing the stored YouTrack token",
                                 [&] { return unseal_token(pages.state->crypto, row->token_enc); });
    // Tests the stored URL and token, so values typed into the form but not saved play no part. A
    // failed test writes nothing to the row.
    const Probed probed = co_await probe_instance(*pages.instances, row->base_url, std::move(token));
    co_return co_await after_probe(*pages.state, account->id, row->base_url, probed, "Connected as");
}

Task<Response> instance_remove(Pages pages, Request& request) {
    const auto account = co_await dorvane::web::accounts::current_account(*pages.state, request.headers);
    if (!account) {
        co_return to_login();
    }
    co_await attempt("removing the youtrack instance",
                     [&] { return db::delete_youtrack_instance(pages.state->db, account->id); });
    log::info(log_target, "youtrack instance removed for account", {{"account_id", account->id}});
    // The instance page finds no row after the removal and so shows the form for adding one.
    co_return dorvane::web::oauth_as::redirect_with_cookie("/instance", std::nullopt);
}

net::server::Router routes(Pages pages) {
    using Handler = Task<Response> (*)(Pages, Request&);
    // `bind` refers to `pages` because it is used only within this function. The handler it
    // returns outlives the function inside the router, so that one captures its own copy.
    const auto bind = [&pages](Handler handler) {
        return [pages, handler](Request& request) { return handler(pages, request); };
    };
    net::server::Router router;
    // Saving, testing and removing are reachable only by POST, so following a link or reloading
    // the GET page does not trigger them. The form and button targets in html must match these
    // paths.
    router.route("/instance", "GET", bind(instance_form))
        .route("/instance", "POST", bind(instance_set))
        .route("/instance/test", "POST", bind(instance_test))
        .route("/instance/remove", "POST", bind(instance_remove));
    router.layer(dorvane::web::page_failures(log_target));
    router.layer(dorvane::web::same_origin_posts(pages.state));
    return router;
}

}  // namespace pellox::web::instance
