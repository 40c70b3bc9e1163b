// The authorization endpoint's refusals, client redirects and consent page.

#include "dorvane/web/oauth_as/authorize.hpp"

#include "dorvane/web/cookies.hpp"
#include "dorvane/web/templates.hpp"

#include "base/log.hpp"
#include "base/log/rate_limited.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "net/server/extract.hpp"

#include <fmt/format.h>

namespace dorvane::web::oauth_as {
namespace log = base::log;
namespace {

// Present values are length-prefixed so no two different requests share a text.
void add_part(std::string& out, const std::optional<std::string>& value) {
    // Absent and empty stay apart: absent gives "-", empty gives "+0:".
    if (!value) {
        out += "-\n";
        return;
    }
    // The size counts bytes. A state of "a", newline, "-" is written with the prefix "+3:", so its
    // newline cannot pass for the end of the part and its "-" for an absent scope.
    out += fmt::format("+{}:{}\n", value->size(), *value);
}

// The text that the consent marker is computed over. Account, epoch and issue time come first, so
// a marker made for one session does not fit a session where any of these differ.
std::string marker_data(const session::BrowserSession& session, const AuthorizeParams& params) {
    std::string data = fmt::format("dorvane consent\n{}\n{}\n{}\n", session.account_id.value_or(0),
                                   session.session_epoch, session.issued_at);
    // The order is part of the marker. The consent answer is left out because it is not known when
    // the page is made, and consent_token because it carries the marker itself. A parameter added
    // here must also become a hidden field in render_consent, or the answer would lack it and
    // never match.
    for (const auto* value : {&params.response_type, &params.client_id, &params.redirect_uri, &params.code_challenge,
                              &params.code_challenge_method, &params.state, &params.scope}) {
        add_part(data, *value);
    }
    return data;
}

}  // namespace

// Serves both the first visit and the consent answer, which differ only in whether consent and
// consent_token are present. Absent parameters are left to authorize to refuse or default.
AuthorizeParams AuthorizeParams::read(const Request& request) {
    const auto form = net::server::read_query(request, {{"response_type", false},
                                                        {"client_id", false},
                                                        {"redirect_uri", false},
                                                        {"code_challenge", false},
                                                        {"code_challenge_method", false},
                                                        {"state", false},
                                                        {"scope", false},
                                                        {"consent", false},
                                                        {consent_token_field, false}});
    return AuthorizeParams{
        .response_type = form_field(form, "response_type"),
        .client_id = form_field(form, "client_id"),
        .redirect_uri = form_field(form, "redirect_uri"),
        .code_challenge = form_field(form, "code_challenge"),
        .code_challenge_method = form_field(form, "code_challenge_method"),
        .state = form_field(form, "state"),
        .scope = form_field(form, "scope"),
        .consent = form_field(form, "consent"),
        .consent_token = form_field(form, consent_token_field),
    };
}

// Keeps the query the URI already has: with "x=1" there, code "abc" and state "s" give
// "x=1&code=abc&state=s". Absent entries are skipped, so callers can pass an optional state as it
// is.
std::string append_query(std::string_view uri, std::initializer_list<QueryEntry> entries) {
    if (auto url = base::url::parse(uri)) {
        std::string query = url->query.value_or("");
        for (const auto& entry : entries) {
            if (!entry) {
                continue;
            }
            // No separator before the first pair: an empty query becomes "code=abc", not
            // "&code=abc".
            if (!query.empty()) {
                query += '&';
            }
            query += base::text::form_urlencode(entry->first) + "=" + base::text::form_urlencode(entry->second);
        }
        url->query = std::move(query);
        return url->href();
    }
    // For a URI that does not parse, the pairs are appended to the text as it stands. The first
    // separator is "?" unless the text already holds one, and "&" from then on.
    std::string out(uri);
    char separator = uri.find('?') == std::string_view::npos ? '?' : '&';
    for (const auto& entry : entries) {
        if (!entry) {
            continue;
        }
        out += separator;
        out += base::text::percent_encode(entry->first) + "=" + base::text::percent_encode(entry->second);
        separator = '&';
    }
    return out;
}

// authorize answers this way until the redirect URI has been matched to the client. Before that
// the error must not travel by redirect, or the endpoint would send browsers wherever a request
// says.
Response bad_request(std::string_view reason) {
    static log::RateLimited rejected(log_target, "authorization-server request rejected (400)");
    rejected.warn({{"reason", reason}});
    return Response::text(400, fmt::format("Bad Request: {}", reason));
}

// Call only with a redirect URI that has already been checked against the client's registered
// ones, since the browser is sent there.
Response redirect_error(std::string_view redirect_uri, std::string_view error, const std::optional<std::string>& state) {
    static log::RateLimited redirected(log_target, "redirecting oauth error to client");
    redirected.warn({{"error", error}});
    // The entry only views the text of state, which outlives the append_query call below.
    const QueryEntry state_entry = state ? QueryEntry(std::pair{std::string_view("state"), std::string_view(*state)})
                                         : std::nullopt;
    return redirect_with_cookie(append_query(redirect_uri, {std::pair{std::string_view("error"), error}, state_entry}),
                                std::nullopt);
}

std::string consent_marker(const session::SessionSigner& signer, const session::BrowserSession& session,
                           const AuthorizeParams& params) {
    return signer.tag(marker_data(session, params));
}

// Recomputes the text from the answering request, so a scope or redirect URI changed since the
// page was served no longer fits the marker. Without a consent_token the result is false before
// anything is dereferenced, and authorize then serves the page again instead of issuing a code.
bool consent_marker_matches(const session::SessionSigner& signer, const session::BrowserSession& session,
                            const AuthorizeParams& params) {
    return params.consent_token && signer.tag_matches(marker_data(session, params), *params.consent_token);
}

// The marker must have been made from these same params, since the hidden fields written here are
// what the answer will be checked against.
Response render_consent(const db::OAuthClient& client, const AuthorizeParams& params, std::string marker) {
    templates::ConsentTemplate page{
        .client_name = client.client_name.value_or("An application"),
        .scope = params.scope.value_or(std::string(default_scope)),
        .hidden_fields = {},
    };
    // The same seven parameters that marker_data covers. One sent here but missing there could be
    // altered between page and answer without the marker noticing.
    const std::pair<std::string_view, const std::optional<std::string>*> fields[] = {
        {"response_type", &params.response_type},
        {"client_id", &params.client_id},
        {"redirect_uri", &params.redirect_uri},
        {"code_challenge", &params.code_challenge},
        {"code_challenge_method", &params.code_challenge_method},
        {"state", &params.state},
        {"scope", &params.scope},
    };
    for (const auto& [name, value] : fields) {
        // An absent parameter must stay absent. Sent back as an empty field it would turn "-" into
        // "+0:" in the marker text, and the answer would be refused. So a defaulted scope is shown
        // on the page but not sent as a field.
        if (*value) {
            page.hidden_fields.push_back({std::string(name), **value});
        }
    }
    page.hidden_fields.push_back({std::string(consent_token_field), std::move(marker)});
    return templates::render(200, page);
}

}  // namespace dorvane::web::oauth_as
