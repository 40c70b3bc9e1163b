// The pages of local accounts: sign-in, sign-up, the second factor,
// recovery codes and the account page.

#include "dorvane/web/templates/writer.hpp"

namespace dorvane::web::templates {

// In this file raw receives only literals; values from the record go through text, number or
// error. Keep to that when adding markup, since raw is the way to write tags as they are. The
// record holds nothing but the error, so after a refusal the visitor types the address again.
std::string html(const LoginTemplate& page) {
    Html body;
    body.raw("<h1>MCP</h1>\n<div class=\"card\">\n<h2>Sign in</h2>\n").error(page.error);
    body.raw("<form method=\"post\" action=\"/login\">\n")
        .input("Email", "email", "email", "username", true)
        .input("Password", "password", "password", "current-password", true)
        .raw("<button type=\"submit\" class=\"primary\">Sign in</button>\n</form>\n")
        .raw("<p class=\"muted\">No account yet? <a href=\"/signup\">Create one</a>.</p>\n</div>\n");
    return document("Sign in - MCP", body.take());
}

std::string html(const SignupTemplate& page) {
    Html body;
    body.raw("<h1>MCP</h1>\n<div class=\"card\">\n<h2>Create an account</h2>\n").error(page.error);
    // Both password fields are marked new-password, so that a password manager offers to create
    // one instead of filling in a stored one. The address is marked username so that it is saved
    // together with the password.
    body.raw("<form method=\"post\" action=\"/signup\">\n")
        .input("Email", "email", "email", "username", true)
        .input("Password", "password", "password", "new-password", true)
        .input("Confirm password", "password", "password_confirm", "new-password", true)
        .raw("<p class=\"muted\">At least ")
        .number(page.min_password_len)
        .raw(" characters.</p>\n<button type=\"submit\" class=\"primary\">Create account</button>\n</form>\n")
        .raw("<p class=\"muted\">Already have an account? <a href=\"/login\">Sign in</a>.</p>\n</div>\n");
    return document("Create an account - MCP", body.take());
}

std::string html(const TotpEnrolTemplate& page) {
    Html body;
    body.raw("<h1>Set up two-factor authentication</h1>\n<div class=\"card\">\n").error(page.error);
    // The secret is given twice, bare for typing in and inside the enrolment link. The link is
    // shown as text, not as an anchor, to be opened on the device that runs the app. Skipping is
    // possible because signup has already issued a signed-in session before it sends the visitor
    // here.
    body.raw("<p>Add this secret to your authenticator app, then enter the 6-digit code it shows to finish.</p>\n")
        .raw("<p>Secret: <code>")
        .text(page.secret)
        .raw("</code></p>\n<p class=\"muted\">Or open this enrolment link on the device running the app:</p>\n<p><code>")
        .text(page.otpauth_uri)
        .raw("</code></p>\n<form method=\"post\" action=\"/totp/enrol\">\n")
        .input("Code from your app", "text", "code", "one-time-code", true, "inputmode=\"numeric\"")
        .raw("<button type=\"submit\" class=\"primary\">Confirm</button>\n</form>\n")
        .raw("<p class=\"muted\"><a href=\"/login\">Skip for now</a>. You can set this up later.</p>\n</div>\n");
    return document("Set up two-factor authentication - MCP", body.take());
}

std::string html(const TotpVerifyTemplate& page) {
    Html body;
    body.raw("<h1>Two-factor authentication</h1>\n<div class=\"card\">\n").error(page.error);
    // One field takes both kinds of code. It is a text input, not a number input, so a code such
    // as 012345 keeps its leading zero; inputmode merely suggests a keyboard.
    body.raw("<p>Enter the 6-digit code from your authenticator app, or one of your recovery codes.</p>\n")
        .raw("<form method=\"post\" action=\"/totp/verify\">\n")
        .input("Code", "text", "code", "one-time-code", true, "inputmode=\"numeric\"")
        .raw("<button type=\"submit\" class=\"primary\">Verify</button>\n</form>\n")
        .raw("<form method=\"post\" action=\"/logout\">\n<button type=\"submit\">Cancel</button>\n</form>\n</div>\n");
    return document("Two-factor authentication - MCP", body.take());
}

std::string html(const RecoveryCodesTemplate& page) {
    Html body;
    body.raw("<h1>Recovery codes</h1>\n<div class=\"card\">\n")
        .raw("<p>Two-factor authentication is on. Save these codes somewhere safe: each one signs you in exactly once "
             "if you lose your authenticator, and they are not shown again.</p>\n<ul>\n");
    // The codes appear in the order given; an empty vector leaves an empty list.
    for (const auto& code : page.codes) {
        body.raw("<li><code>").text(code).raw("</code></li>\n");
    }
    // Escaping keeps a quote in the value from ending the attribute, but does not judge where the
    // link leads: the caller has to supply a path.
    body.raw("</ul>\n<p><a class=\"primary\" href=\"")
        .text(page.continue_to)
        .raw("\">Continue &rarr;</a></p>\n</div>\n");
    return document("Recovery codes - MCP", body.take());
}

// Builds one card after another: sign-in state, connection, password, deletion. Each action has
// its own form, so a button submits only the fields beside it and the required fields of another
// card do not block it.
std::string html(const AccountTemplate& page) {
    Html body;
    body.raw("<h1>MCP</h1>\n");
    // The notice's paragraph is written by hand here and so is left out when there is no text; the
    // error is handed to the writer without such a test.
    if (!page.notice.empty()) {
        body.raw("<p class=\"primary\">").text(page.notice).raw("</p>\n");
    }
    body.error(page.error);

    body.raw("<div class=\"card\">\n<h2>Signed in</h2>\n<p>You are signed in as <code>").text(page.email).raw("</code>");
    if (page.is_admin) {
        body.raw(" (administrator)");
    }
    body.raw(".</p>\n");
    // The recovery code count and the re-enrol link are used only in this branch, so their values
    // do not matter while two-factor authentication is off.
    if (page.totp_enabled) {
        body.raw("<p>Two-factor authentication is <strong>on</strong>. Unused recovery codes: ")
            .number(page.unused_recovery_codes)
            .raw(".</p>\n<p><a href=\"")
            .text(page.reenrol_path)
            .raw("\">Re-enrol your authenticator</a> (this replaces your recovery "
                 "codes).</p>\n<form method=\"post\" action=\"/account/recovery-codes\">\n"
                 "<button type=\"submit\">Regenerate recovery codes</button>\n</form>\n");
    } else {
        body.raw("<p>Two-factor authentication is <strong>off</strong>.</p>\n")
            .raw("<p><a class=\"primary\" href=\"/totp/enrol\">Set up an authenticator app &rarr;</a></p>\n");
    }
    // Signing out is a POST, not a link, so that a browser fetching links ahead does not end the
    // session. It also puts the action under the cross-site check, which lets other methods pass.
    body.raw("<form method=\"post\" action=\"/logout\">\n<button type=\"submit\">Sign out</button>\n</form>\n</div>\n");

    body.raw("<div class=\"card\">\n<h2>Connection</h2>\n");
    // Both branches link to the same settings path; only the wording and the link's style differ.
    if (page.upstream_connected) {
        body.raw("<p><strong>Connected.</strong> Your tool calls act on your configured upstream instance.</p>\n")
            .raw("<p><a href=\"")
            .text(page.settings_path)
            .raw("\">Manage connection</a></p>\n");
    } else {
        body.raw("<p>Not connected yet: your tool calls have nothing to act on until you connect an upstream "
                 "instance.</p>\n<p><a class=\"primary\" href=\"")
            .text(page.settings_path)
            .raw("\">Connect &rarr;</a></p>\n");
    }
    body.raw("</div>\n");

    // The field names differ from the sign-up form's, which uses password and password_confirm. A
    // rename here has to be matched where /account/password is handled.
    body.raw("<div class=\"card\">\n<h2>Change password</h2>\n<form method=\"post\" action=\"/account/password\">\n")
        .input("Current password", "password", "current_password", "current-password", true)
        .input("New password", "password", "new_password", "new-password", true)
        .input("Confirm new password", "password", "new_password_confirm", "new-password", true)
        .raw("<p class=\"muted\">At least ")
        .number(page.min_password_len)
        .raw(" characters.</p>\n<button type=\"submit\" class=\"primary\">Change password</button>\n</form>\n</div>\n");

    // Asks for the password again, in a field called password where the card above uses
    // current_password.
    body.raw("<div class=\"card\">\n<h2>Delete account</h2>\n")
        .raw("<p class=\"muted\">This permanently removes your account, your upstream connection, and every issued "
             "access token. It cannot be undone.</p>\n<form method=\"post\" action=\"/account/delete\">\n")
        .input("Confirm with your password", "password", "password", "current-password", true)
        .raw("<button type=\"submit\">Delete my account</button>\n</form>\n</div>\n");
    return document("Account - MCP", body.take());
}

}  // namespace dorvane::web::templates
