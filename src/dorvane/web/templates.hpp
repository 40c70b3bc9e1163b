#pragma once
// The front's HTML pages: one plain record per page, rendered by our own
// small writer in which every inserted value is HTML-escaped. The pages
// carry no script; every action is a form or a link.

#include "net/server/http.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::web::templates {

struct LoginTemplate {
    std::string error;
};

struct SignupTemplate {
    std::string error;
    unsigned min_password_len = 12;
};

struct TotpEnrolTemplate {
    /// Base32.
    std::string secret;
    std::string otpauth_uri;
    std::string error;
};

struct TotpVerifyTemplate {
    std::string error;
};

struct RecoveryCodesTemplate {
    std::vector<std::string> codes;
    /// A path.
    std::string continue_to;
};

struct AccountTemplate {
    std::string email;
    std::string settings_path;
    /// The re-enrol link, with its marker.
    std::string reenrol_path;
    std::string notice;
    std::string error;
    std::int64_t unused_recovery_codes = 0;
    unsigned min_password_len = 12;
    bool is_admin = false;
    bool totp_enabled = false;
    bool upstream_connected = false;
};

struct HiddenField {
    std::string name;
    std::string value;
};

struct ConsentTemplate {
    std::string client_name;
    std::string scope;
    std::vector<HiddenField> hidden_fields;
};

struct AccountRow {
    std::string email;
    std::string status;
    std::string created;
    std::int64_t id = 0;
    bool is_admin = false;
    bool totp_enrolled = false;
    bool active = false;
    bool connected = false;
    bool is_self = false;
};

struct SettingRow {
    std::string key;
    std::string value;
};

struct AdminTemplate {
    std::string admin_email;
    std::vector<AccountRow> accounts;
    std::vector<SettingRow> settings;
    /// The address text the accounts were found by; empty for all.
    std::string search;
    std::int64_t page = 1;
    /// The neighbouring pages' links; empty where there is none.
    std::string previous_href;
    std::string next_href;
};

struct ErrorTemplate {
    std::uint16_t status = 500;
    std::string message;
};

/// "&", "<", ">", '"' and "'" as character references.
std::string escape_html(std::string_view text);

/// The whole document of each page.
std::string html(const LoginTemplate& page);
std::string html(const SignupTemplate& page);
std::string html(const TotpEnrolTemplate& page);
std::string html(const TotpVerifyTemplate& page);
std::string html(const RecoveryCodesTemplate& page);
std::string html(const AccountTemplate& page);
std::string html(const ConsentTemplate& page);
std::string html(const AdminTemplate& page);
std::string html(const ErrorTemplate& page);

/// The document `build` writes as a text/html answer with `status`; a
/// failure to build it is logged and answered 500 in plain text, but for
/// std::bad_alloc, which goes on as it is (memory running out is answered
/// 503 by the connection).
net::server::Response render_document(std::uint16_t status, const std::function<std::string()>& build);

template <class Page>
net::server::Response render(std::uint16_t status, const Page& page) {
    return render_document(status, [&page] { return html(page); });
}

/// The error page for `status` with `message`.
net::server::Response error_page(std::uint16_t status, std::string message);

}  // namespace dorvane::web::templates
