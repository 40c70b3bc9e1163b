// The account pages over real HTTP on 127.0.0.1, with a store in a
// temporary folder.

#include "dorvane/web/accounts.hpp"
#include "dorvane/web/app.hpp"
#include "dorvane/web/templates.hpp"

#include "dorvane/db/store.hpp"
#include "dorvane/totp.hpp"
#include "net/server/server.hpp"
#include "front_fixture.hpp"
#include "support/captured_log.hpp"
#include "support/work_pools.hpp"
#include "support/raw_http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Drives the account pages through a live server, from sign-up and sign-in to the second factor,
// password change and failure pages. Each server-backed test builds its own front, so accounts,
// cookies and clock changes stay within one test. State passes from step to step as it would in a
// browser: a reply's cookie is sent with the next request, and the TOTP secret is read out of the
// enrolment page to compute codes. After the replies, tests often read the account row itself to
// prove what was stored. The hashing tests also occupy the worker pool on purpose, so the order of
// taking and releasing it matters. The last test calls the templates directly.
const std::string password = "correct horse battery";
using testing_front::cookie_of;

// A front whose second constructor argument is in mixed case, while sign-up stores addresses in
// lower case. The admin flag is therefore granted only if the two are compared without regard to
// case.
struct AccountsFront : testing_front::FrontServer {
    AccountsFront() : FrontServer("https://front.test", "Boss@Front.Test") {}

    // Dereferences the lookup's result unchecked, so the account must exist. Pass the address in
    // its stored, lower-case form.
    dorvane::db::Account account(const std::string& email) {
        return *store.run(dorvane::db::get_account_by_email(*store.pool, email));
    }
};

// Cuts out the text between the marker and the next tag. The 14 is the length of "Secret: <code>",
// so changing the marker means changing the number. The page must contain the marker, which holds
// only when the enrolment page was really served.
std::string secret_of(const std::string& page) {
    const auto at = page.find("Secret: <code>") + 14;
    return page.substr(at, page.find('<', at) - at);
}

// Gets the code from the external oathtool program, so the server's TOTP arithmetic is checked
// against an independent implementation; the tool must be on the path. An offset of 1 asks for the
// code 30 seconds ahead. The time comes from now_unix(), not from a front's `now`, so moving that
// clock leaves these codes alone.
std::string code_for(const std::string& base32, std::int64_t offset_steps = 0) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen(("oathtool --totp -b -N @" + std::to_string(dorvane::db::now_unix() + 30 * offset_steps) + " " + base32).c_str(), "r"),
        pclose);
    char buffer[32] = {};
    // Keeps the six digits and drops the newline after them. If the tool prints nothing the result
    // is an empty string, and the request that uses it then fails its check.
    return fgets(buffer, sizeof buffer, pipe.get()) ? std::string(buffer, 6) : "";
}

TEST(Accounts, SignUpTextsStatusesAndAdminFlag) {
    AccountsFront front;
    const auto created = front.post("/signup", "email=+boss%40FRONT.test+&password=" + password + "&password_confirm=" + password);
    EXPECT_EQ(created.status, 302u);
    EXPECT_EQ(created.header("Location"), "/totp/enrol");
    // Compares the whole tail of the cookie, so a lost attribute or a change in their order fails
    // here.
    EXPECT_TRUE(created.header("Set-Cookie").ends_with("; Path=/; HttpOnly; Secure; SameSite=Lax"));
    EXPECT_TRUE(front.account("boss@front.test").is_admin);

    const struct {
        std::string body;
        unsigned status;
        std::string text;
    } cases[] = {
        {"email=a@b&password=" + password + "&password_confirm=" + password, 400, "Enter a valid email address."},
        {"email=a@b.c&password=%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9&password_confirm=x", 400,
         "Your password must be at least 12 characters."},
        {"email=a@b.c&password=" + password + "&password_confirm=" + password + "+", 400, "The two passwords do not match."},
        {"email=BOSS@front.test&password=" + password + "&password_confirm=" + password, 409,
         "That email cannot be used. If you already have an account, sign in instead."},
    };
    for (const auto& c : cases) {
        const auto reply = front.post("/signup", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_NE(reply.body.find(dorvane::web::templates::escape_html(c.text)), std::string::npos) << reply.body;
        // A refused sign-up must not leave the browser with a session.
        EXPECT_EQ(reply.count("Set-Cookie"), 0);
    }
    const auto plain = front.post("/signup", "email=user@front.test&password=" + password + "&password_confirm=" + password);
    // Only the configured address becomes an administrator; another address that signs up the same
    // way does not.
    EXPECT_FALSE(front.account("user@front.test").is_admin);
    EXPECT_EQ(plain.status, 302u);
}

// An address is at most 254 bytes as stored; nothing is stored past that.
TEST(Accounts, SignUpBoundsTheAddress) {
    AccountsFront front;
    const std::string domain = "@front.test";
    const std::string too_long = "Enter an email address of at most 254 bytes.";
    // The domain is 11 bytes, so the first row is 243 + 11 = 254 bytes, the longest allowed. The
    // second sends 256, but its two "+" are spaces and are trimmed before measuring. The third is
    // 255. The fourth is 241 + 2 + 11 = 254 as sent and 255 once lower-cased, so the bound must
    // apply after lower-casing. The last shows that a body of millions of bytes gets the same
    // message.
    const struct {
        std::string email;
        unsigned status;
    } cases[] = {
        {std::string(254 - domain.size(), 'a') + domain, 302},
        {"+" + std::string(254 - domain.size(), 'b') + domain + "+", 302},
        {std::string(255 - domain.size(), 'c') + domain, 400},
        // U+0130 lower-cases to two code points, one byte longer.
        {std::string(252 - domain.size(), 'd') + "%C4%B0" + domain, 400},
        {std::string(4'190'000, 'e') + domain, 400},
    };
    for (const auto& c : cases) {
        const auto reply = front.post("/signup", "email=" + c.email + "&password=" + password + "&password_confirm=" + password);
        EXPECT_EQ(reply.status, c.status) << c.email.size();
        if (c.status == 400) {
            EXPECT_NE(reply.body.find(too_long), std::string::npos) << c.email.size();
            EXPECT_EQ(reply.count("Set-Cookie"), 0);
        }
    }
    // Two rows match the two accepted cases, and a maximum of exactly 254 shows that the longest
    // addresses were stored whole. SQLite's length() counts characters, which equal bytes for
    // these ASCII addresses.
    EXPECT_EQ(front.store.scalar("SELECT COUNT(*) AS n FROM accounts"), 2);
    EXPECT_EQ(front.store.scalar("SELECT MAX(length(email)) AS n FROM accounts"), 254);
}

TEST(Accounts, FormRejectionsAndCrossSitePosts) {
    AccountsFront front;
    // Built as a raw request so that it can carry a JSON Content-Type. The type is refused with
    // 415 before the body is looked at as a form.
    const auto json = support::raw_exchange(front.server->port(),
                                            support::raw_request("POST", "/login", "Content-Type: application/json\r\n", "{}"));
    EXPECT_EQ(json.status, 415u);
    EXPECT_EQ(json.body, "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
    // The unknown field `extra` is passed over without complaint; only the missing password is
    // reported.
    const auto missing = front.post("/login", "email=a@b.c&extra=1");
    EXPECT_EQ(missing.status, 422u);
    EXPECT_EQ(missing.body, "Failed to deserialize form body: missing field `password`");
    // Neither "a" nor "b" is a valid address, yet the answer is about the repeated field: the
    // form's shape is checked before its values.
    const auto twice = front.post("/login", "email=a&email=b&password=x");
    EXPECT_EQ(twice.status, 422u);
    EXPECT_EQ(twice.body, "Failed to deserialize form body: duplicate field `email`");

    // Without Origin, the Referer's origin is held to the same rule.
    for (const std::string header : {"Origin: https://evil.test\r\n", "Origin: null\r\n", "Sec-Fetch-Site: cross-site\r\n",
                                     "Referer: https://evil.test/front.test/account\r\n",
                                     "Referer: https://front.test.evil.test/account\r\n", "Referer: not a url\r\n",
                                     "Referer: http://front.test/account\r\n",
                                     "Origin: https://evil.test\r\nReferer: https://front.test/account\r\n"}) {
        // The match must be on the whole origin. Finding "front.test" in a path, or at the start
        // of a longer host name, is not enough, and http does not equal https. In the last row a
        // good Referer cannot rescue a bad Origin.
        const auto refused = front.post("/logout", "", "", header);
        EXPECT_EQ(refused.status, 403u) << header;
        // Without a Set-Cookie the refused logout cannot have cleared the browser's session, which
        // is what a forged request would be after.
        EXPECT_EQ(refused.count("Set-Cookie"), 0);
    }
    // The empty entry sends none of these headers and is let through, so the check refuses only
    // requests that name a foreign source. The last entry mirrors the one above: when Origin is
    // good, the Referer is not consulted.
    for (const std::string header : {"Origin: https://front.test\r\n", "Sec-Fetch-Site: same-origin\r\n", "",
                                     "Referer: https://front.test/account?x=1\r\n",
                                     "Origin: https://front.test\r\nReferer: https://evil.test/\r\n"}) {
        EXPECT_EQ(front.post("/logout", "", "", header).status, 302u) << header;
    }
}

TEST(Accounts, PagesAreNeitherCachedNorFramed) {
    AccountsFront front;
    const auto cookie = cookie_of(front.post("/signup", "email=h@front.test&password=" + password + "&password_confirm=" + password));
    // The list mixes pages served signed out, pages served with a session and a refused sign-in,
    // because the headers must be on error pages as well as on successful ones.
    for (const auto& reply : {front.get("/login"), front.get("/signup"), front.get("/totp/enrol", cookie),
                              front.get("/account", cookie), front.post("/login", "email=h@front.test&password=x")}) {
        EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(reply.header("Cache-Control"), "no-store") << reply.status;
        EXPECT_EQ(reply.header("X-Frame-Options"), "DENY");
        EXPECT_EQ(reply.header("Content-Security-Policy"), "frame-ancestors 'none'");
    }
    // A redirect has no page to frame, and the health check is not an account page, so neither
    // gets the headers. This catches headers being added to every reply alike.
    const auto moved = front.post("/logout", "");
    EXPECT_EQ(moved.status, 302u);
    EXPECT_EQ(moved.count("X-Frame-Options"), 0);
    EXPECT_EQ(front.get("/healthz").count("Cache-Control"), 0);
}

// The verification page's text while the second factor is paused.
std::string paused_text() {
    // The apostrophe in "this account's" appears in the page as "&#x27;", so the plain sentence
    // would never be found in a reply's body.
    return dorvane::web::templates::escape_html(
        "Too many wrong codes: this account's second factor is paused for 15 minutes. Try again after that.");
}

TEST(Accounts, SignInSecondFactorAndFiveWrongCodes) {
    AccountsFront front;
    const auto cookie = cookie_of(front.post("/signup", "email=p@front.test&password=" + password + "&password_confirm=" + password));
    // Fetching the enrolment page is what stages the secret, so it has to come before the code is
    // posted.
    const std::string secret = secret_of(front.get("/totp/enrol", cookie).body);
    const auto enrolled = front.post("/totp/enrol", "code=" + code_for(secret), cookie);
    ASSERT_EQ(enrolled.status, 200u) << enrolled.body;
    std::vector<std::string> recovery;
    // Collects the recovery codes, which are shown on this page. The 10 is the length of
    // "<li><code>" and each code is 8 characters long. Searching again from at + 1 moves past the
    // current match.
    for (auto at = enrolled.body.find("<li><code>"); at != std::string::npos; at = enrolled.body.find("<li><code>", at + 1)) {
        recovery.push_back(enrolled.body.substr(at + 10, 8));
    }
    EXPECT_EQ(recovery.size(), 10u);

    // A wrong password and an unknown address must get the same status and text, so that the reply
    // does not tell which addresses have accounts.
    for (const std::string& body : {std::string("email=p@front.test&password=wrong+password"), "email=nobody@front.test&password=" + password}) {
        const auto refused = front.post("/login", body);
        EXPECT_EQ(refused.status, 401u);
        EXPECT_NE(refused.body.find("Incorrect email or password."), std::string::npos);
    }
    auto pending = front.post("/login", "email=P@Front.test&password=" + password);
    ASSERT_EQ(pending.header("Location"), "/totp/verify");
    std::string waiting = cookie_of(pending);
    // After the password alone the cookie only marks a sign-in waiting for its code. It must not
    // open the account page.
    EXPECT_EQ(front.get("/account", waiting).header("Location"), "/login");
    // Wrong recovery codes count as wrong codes too.
    for (const std::string code : {"000000", "AAAAAAAA", "000000", "zzzzzzzz"}) {
        // Four wrong tries, two of them shaped like recovery codes, are each answered 401. Had the
        // recovery codes not been counted, the next try would be the third rather than the fifth
        // and would not pause the factor.
        const auto wrong = front.post("/totp/verify", "code=" + code, waiting);
        EXPECT_EQ(wrong.status, 401u);
        EXPECT_NE(wrong.body.find("That code is not valid."), std::string::npos);
    }
    const auto fifth = front.post("/totp/verify", "code=000000", waiting);
    EXPECT_EQ(fifth.status, 429u);
    EXPECT_NE(fifth.body.find(paused_text()), std::string::npos) << fifth.body;
    // The waiting cookie is left as it was, so the same browser can go on to try again below.
    EXPECT_EQ(fifth.count("Set-Cookie"), 0);

    // Paused: neither the right code nor a recovery code gets in, nor does a
    // new password sign-in buy new tries.
    const auto right = [&] { return "code=" + code_for(secret, 1); };
    // right() computes the code anew at each call, because the test may cross a 30-second
    // boundary. It asks for the next step's code, which is not the one already given at enrolment.
    EXPECT_EQ(front.post("/totp/verify", right(), waiting).status, 429u);
    // The count and the pause belong to the account row, not to the cookie, so a fresh waiting
    // session meets the same pause.
    waiting = cookie_of(front.post("/login", "email=p@front.test&password=" + password));
    for (const std::string& body : {right(), "code=" + recovery[0]}) {
        const auto refused = front.post("/totp/verify", body, waiting);
        EXPECT_EQ(refused.status, 429u) << body;
        EXPECT_NE(refused.body.find(paused_text()), std::string::npos);
    }
    // Read after the fifth wrong code, so the pause is measured from here. At start + 899 seconds
    // it still holds, and at start + 900 it is over.
    const std::int64_t start = *front.now;
    *front.now = start + 15 * 60 - 1;
    EXPECT_EQ(front.post("/totp/verify", right(), waiting).status, 429u);

    // Once the pause is over, one wrong code pauses it again; the right code
    // after that pause signs in and starts the count afresh.
    *front.now = start + 15 * 60;
    // Answered 429 at once and not 401: the end of a pause does not restore five tries. This wrong
    // code starts a second pause that runs to start + 1800, which is why the right code on the
    // next line is refused.
    EXPECT_EQ(front.post("/totp/verify", "code=000000", waiting).status, 429u);
    EXPECT_EQ(front.post("/totp/verify", right(), waiting).status, 429u);
    *front.now = start + 30 * 60;
    // The "+" on either side are spaces, so a code pasted with blanks around it is still accepted.
    const auto signed_in = front.post("/totp/verify", "code=+" + code_for(secret, 1) + "+", waiting);
    EXPECT_EQ(signed_in.status, 302u);
    EXPECT_EQ(signed_in.header("Location"), "/account");
    EXPECT_EQ(front.get("/account", cookie_of(signed_in)).status, 200u);
    EXPECT_EQ(front.account("p@front.test").totp_failed_attempts, 0);
    EXPECT_FALSE(front.account("p@front.test").totp_paused_until);
    waiting = cookie_of(front.post("/login", "email=p@front.test&password=" + password));
    // A 401 here rather than a 429 shows that the successful sign-in really reset the count.
    EXPECT_EQ(front.post("/totp/verify", "code=000000", waiting).status, 401u);
    // The same recovery code was refused during the pause. That it works now shows that a refused
    // try does not use the code up.
    const auto recovered = front.post("/totp/verify", "code=" + recovery[0], waiting);
    EXPECT_EQ(recovered.header("Location"), "/account");
}

TEST(Accounts, ReenrolmentKeepsTheOldFactorAndPasswordChangeEndsOtherSessions) {
    AccountsFront front;
    const auto cookie = cookie_of(front.post("/signup", "email=r@front.test&password=" + password + "&password_confirm=" + password));
    // The first secret needs no link from the account page, because no factor is in force yet.
    // Posting its code switches the factor on.
    const std::string old_secret = secret_of(front.get("/totp/enrol", cookie).body);
    ASSERT_EQ(front.post("/totp/enrol", "code=" + code_for(old_secret), cookie).status, 200u);

    // With the factor on, only the account page's link served to this
    // browser stages a new secret.
    const auto account_page = front.get("/account", cookie).body;
    const auto href = account_page.find("<a href=\"/totp/enrol?reenrol=");
    ASSERT_NE(href, std::string::npos) << account_page;
    // The 9 is the length of "<a href=\"", so the link runs from there to the closing quote.
    const std::string link = account_page.substr(href + 9, account_page.find('"', href + 9) - href - 9);
    // A session for the same account with a valid seal, differing from the first in its issue
    // time. It stands for a second browser of the same user, so a refusal shows that the link is
    // tied to the browser and not just to the account.
    const auto other_browser =
        dorvane::web::session::BrowserSession{.account_id = front.account("r@front.test").id,
                                              .issued_at = dorvane::db::now_unix() - 5}
            .seal(front.state->signer);
    // Tries no token, an empty one, a wrong one, and a genuine link in the wrong browser. The
    // first entry spells out std::pair because the list's element type is deduced from it; the
    // braced entries after it cannot supply one.
    for (const auto& [path, browser] : {std::pair{std::string("/totp/enrol"), cookie},
                                        {"/totp/enrol?reenrol=", cookie},
                                        {"/totp/enrol?reenrol=" + std::string(43, 'A'), cookie},
                                        {link, other_browser}}) {
        const auto refused = front.get(path, browser);
        EXPECT_EQ(refused.status, 302u) << path;
        EXPECT_EQ(refused.header("Location"), "/account") << path;
    }
    // The four refused requests must have staged nothing, or a page opened from elsewhere could
    // begin replacing the factor.
    EXPECT_FALSE(front.account("r@front.test").totp_pending_secret_enc);

    // Staging a new secret leaves the factor in force with the old one.
    const std::string new_secret = secret_of(front.get(link, cookie).body);
    EXPECT_NE(new_secret, old_secret);
    const auto staged = front.account("r@front.test");
    EXPECT_TRUE(staged.totp_enrolled_at.has_value());
    EXPECT_TRUE(staged.totp_pending_secret_enc.has_value());
    // The code from the old secret cannot confirm the new one, and the refusal leaves the pending
    // secret in place for the next post to confirm.
    const auto wrong = front.post("/totp/enrol", "code=" + code_for(old_secret, 1), cookie);
    EXPECT_EQ(wrong.status, 400u);
    ASSERT_EQ(front.post("/totp/enrol", "code=" + code_for(new_secret), cookie).status, 200u);
    const auto waiting = cookie_of(front.post("/login", "email=r@front.test&password=" + password));
    // Signing in with a code from the new secret shows that confirming made it the one in force.
    const auto verified = front.post("/totp/verify", "code=" + code_for(new_secret, 1), waiting);
    EXPECT_EQ(verified.header("Location"), "/account");

    // A password change re-seals this browser and ends the other one.
    const auto other = cookie_of(verified);
    EXPECT_EQ(front.get("/account", other).status, 200u);
    const std::string next = "another long password";
    const auto changed = front.post("/account/password",
                                    "current_password=" + password + "&new_password=" + next + "&new_password_confirm=" + next, cookie);
    EXPECT_EQ(changed.status, 200u);
    EXPECT_NE(changed.body.find("Your password has been changed."), std::string::npos);
    EXPECT_EQ(front.get("/account", cookie_of(changed)).status, 200u);
    // The second browser's cookie worked a moment ago and is refused now, while the browser that
    // made the change continues with the cookie from that reply.
    EXPECT_EQ(front.get("/account", other).header("Location"), "/login");
    EXPECT_EQ(front.post("/login", "email=r@front.test&password=" + password).status, 401u);
}

// A flood of password checks is refused, not queued without end: with the
// hashing pool's one thread busy and the seats that a refusal needs taken,
// each route that hashes or checks a password answers on its own page,
// with Retry-After, and changes nothing: 429 when the client address's own
// share of the queue is taken, though the queue has room, 503 when the
// whole queue is taken by others. A sign-in that
// hashes nothing goes on; once the pool has room, the same requests are
// checked again.
TEST(Accounts, PasswordChecksPastTheHashingQueueOrTheAddresssShareAreRefused) {
    // Declared before the front so that it is destroyed after it. One thread and three waiting
    // places, at most two per owner, keep the two limits apart: two jobs of one owner reach its
    // share and still leave a place free.
    const net::WorkPool hashing({.name = "hashing", .threads = 1, .max_waiting = 3, .max_waiting_per_owner = 2});
    testing_front::FrontServer front("https://front.test", std::nullopt, std::make_shared<testing_front::NoUpstream>(),
                                     {}, hashing);
    const auto cookie = cookie_of(front.post("/signup", "email=h@front.test&password=" + password + "&password_confirm=" + password));
    const std::string other = "another long password";
    // Each row gives the page its refusal is drawn on and the status expected once the pool has
    // room. Wrong passwords keep the later rows from changing the account. The sign-up's 302 at
    // the end also proves that the refused attempts stored nothing, since a second sign-up with
    // that address would get 409.
    const struct {
        std::string path;
        std::string body;
        bool signed_in;
        dorvane::web::accounts::BusyPage page;
        unsigned checked;  // the status once the pool has room
    } routes[] = {
        {"/login", "email=h@front.test&password=not+the+password", false, dorvane::web::accounts::login_page, 401},
        {"/signup", "email=n@front.test&password=" + password + "&password_confirm=" + password, false,
         dorvane::web::accounts::signup_page, 302},
        {"/account/password", "current_password=not+the+password&new_password=" + other + "&new_password_confirm=" + other,
         true, dorvane::web::templates::error_page, 400},
        {"/account/delete", "password=not+the+password", true, dorvane::web::templates::error_page, 400},
    };
    // The owner name under which this client's requests are counted. Seats taken in this name use
    // up the test client's own share.
    const std::string here = dorvane::web::client_key(net::parse_ip_address("127.0.0.1"));
    const struct {
        std::vector<std::string> seats;  // their owners
        unsigned status;
        std::string retry_after;
        std::string text;
    } refusals[] = {
        {{here, here}, 429, "1",
         "Too many passwords are being checked from your address right now. Try again in a few seconds."},
        {{"a", "b", "c"}, 503, "2", "Too many passwords are being checked right now. Try again in a few seconds."},
    };
    std::size_t jobs = 1;  // the sign-up's, before the pool was held
    for (const auto& refusal : refusals) {
        // Holds the one thread and fills the waiting places until the end of this round of the
        // loop, when its destruction frees the pool for the next round.
        support::HeldPool held(hashing, 1, refusal.seats);
        jobs += 1 + refusal.seats.size();
        for (const auto& c : routes) {
            const auto reply = front.post(c.path, c.body, c.signed_in ? cookie : "");
            EXPECT_EQ(reply.status, refusal.status) << c.path;
            EXPECT_EQ(reply.header("Retry-After"), refusal.retry_after) << c.path;
            EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8") << c.path;
            EXPECT_EQ(reply.body, c.page(static_cast<std::uint16_t>(refusal.status), refusal.text).body) << c.path;
            EXPECT_EQ(reply.count("Set-Cookie"), 0) << c.path;
        }
        // An unknown address has no password hash to check, so it needs no place in the queue and
        // is answered as usual.
        EXPECT_EQ(front.post("/login", "email=nobody@front.test&password=" + password).status, 401u);
        // Jobs still held are taken off because they have not finished. In the first round `jobs`
        // is 1 + 3 = 4, so 4 - 3 = 1 has run; in the second it is 8, so 8 - 4 = 4. A higher figure
        // would mean that a refused request had been hashed.
        EXPECT_EQ(hashing.jobs_run(), jobs - 1 - refusal.seats.size());
    }
    for (const auto& c : routes) {
        EXPECT_EQ(front.post(c.path, c.body, c.signed_in ? cookie : "").status, c.checked) << c.path;
    }
}

// A flood of wrong-password sign-ins, all at once, while the hashing
// pool's one thread is busy: as many wait as the queue holds, every other
// one is answered 503 with Retry-After there and then, without waiting for
// the pool; once it has room, those that waited are checked (401).
TEST(Accounts, AFloodOfSignInsIsRefusedPastTheHashingQueue) {
    constexpr std::size_t seats = 3;
    constexpr std::size_t flood = 12;
    // No share per owner is set here, so requests from a single address can fill the whole queue
    // and are refused with 503 rather than 429.
    const net::WorkPool hashing({.name = "hashing", .threads = 1, .max_waiting = seats});
    testing_front::FrontServer front("https://front.test", std::nullopt, std::make_shared<testing_front::NoUpstream>(),
                                     {}, hashing);
    // Has to come before the pool is held, because the sign-up itself needs the hashing thread.
    ASSERT_EQ(front.post("/signup", "email=f@front.test&password=" + password + "&password_confirm=" + password).status,
              302u);

    std::mutex lock;
    std::condition_variable answered;
    std::vector<support::RawReply> replies;
    support::HeldPool held(hashing, 1, 0);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < flood; ++i) {
        clients.emplace_back([&] {
            // Posted before the mutex is taken. Holding it across the request would send the
            // sign-ins one at a time, and a waiting one would block the rest.
            auto reply = front.post("/login", "email=f@front.test&password=not+the+password");
            const std::lock_guard guard(lock);
            replies.push_back(std::move(reply));
            answered.notify_all();
        });
    }
    {
        // The wait is bounded only so that a queue without a bound fails
        // here rather than hanging the suite.
        std::unique_lock guard(lock);
        EXPECT_TRUE(answered.wait_for(guard, std::chrono::seconds(60), [&] { return replies.size() >= flood - seats; }));
        // With 12 clients and 3 places, exactly 9 are answered while the thread is held. More
        // would mean a waiting check had been given up, fewer that the queue had let too many in.
        EXPECT_EQ(replies.size(), flood - seats);
        for (const auto& reply : replies) {
            EXPECT_EQ(reply.status, 503u);
            EXPECT_EQ(reply.header("Retry-After"), "2");
        }
    }
    // Must precede the joins: three clients are still waiting for the held thread and would never
    // finish otherwise.
    held.release();
    for (auto& client : clients) client.join();
    ASSERT_EQ(replies.size(), flood);
    // Replies are stored in order of arrival, so the 9 refusals fill places 0 to 8 and the checked
    // sign-ins come last, in places 9 to 11.
    for (std::size_t i = flood - seats; i < flood; ++i) EXPECT_EQ(replies[i].status, 401u);
    // The sign-up's hash, the job that held the thread and the checks that waited.
    EXPECT_EQ(hashing.jobs_run(), 2 + seats);
}

// A step that fails is answered with the 500 error page, and logged once
// with the step as its message and the cause's chain as `error`.
TEST(Accounts, AFailedStepIsAnsweredWithTheErrorPageAndLogged) {
    using testing_store::refused_by_trigger;
    using testing_store::refusing_trigger;
    const std::string other = "another long password";
    // Each row breaks one statement, by a trigger that refuses it or by dropping its table, and
    // names the step and error that must be logged. Rows that set totp_enrolled_at = 1 do so
    // because their route needs an account with the factor on before it reaches the broken
    // statement.
    const struct {
        std::string setup;  // makes the step fail
        std::string method;
        std::string path;
        std::string body;
        std::string step;
        std::string error;
    } cases[] = {
        {"DROP TABLE account_recovery_codes", "GET", "/account", "", "counting recovery codes",
         "counting unused recovery codes: error returned from database: (code: 1) no such table: account_recovery_codes"},
        {refusing_trigger("UPDATE OF totp_secret_enc ON accounts"), "GET", "/totp/enrol", "", "staging TOTP secret",
         "staging TOTP secret: " + refused_by_trigger},
        {"UPDATE accounts SET totp_enrolled_at = 1;" + refusing_trigger("INSERT ON account_recovery_codes"), "POST",
         "/account/recovery-codes", "", "regenerating recovery codes", "inserting recovery code: " + refused_by_trigger},
        {refusing_trigger("UPDATE OF password_hash ON accounts"), "POST", "/account/password",
         "current_password=" + password + "&new_password=" + other + "&new_password_confirm=" + other, "updating password",
         "updating account password: " + refused_by_trigger},
        {refusing_trigger("DELETE ON accounts"), "POST", "/account/delete", "password=" + password, "deleting account",
         "deleting account: " + refused_by_trigger},
        {refusing_trigger("INSERT ON accounts"), "POST", "/signup",
         "email=new@front.test&password=" + password + "&password_confirm=" + password, "creating account",
         "creating account: " + refused_by_trigger},
        {"UPDATE accounts SET totp_enrolled_at = 1;" + refusing_trigger("UPDATE OF totp_failed_attempts ON accounts"),
         "POST", "/totp/verify", "code=000000", "counting second-factor try",
         "counting second-factor try: " + refused_by_trigger},
    };
    const auto error_page = dorvane::web::templates::error_page(500, "Internal Server Error");
    for (const auto& c : cases) {
        AccountsFront front;
        const auto cookie = cookie_of(front.post("/signup", "email=f@front.test&password=" + password + "&password_confirm=" + password));
        const auto id = front.account("f@front.test").id;
        // Sealed by hand rather than earned by signing in, since the account has no enrolled
        // factor at this point and a password sign-in would not stop to ask for a code.
        const auto pending = dorvane::web::session::BrowserSession{.pending_account_id = id, .issued_at = dorvane::db::now_unix()}
                                 .seal(front.state->signer);
        // Runs after the sign-up above; otherwise the trigger on inserting accounts would refuse
        // the test's own account.
        front.store.sql(c.setup);
        // The verification page needs a session that waits for its code, sign-up is sent without
        // one, and the other routes need the signed-in cookie.
        const std::string sent = c.path == "/totp/verify" ? pending : c.path == "/signup" ? "" : cookie;
        // Started after the setup, so that the one event expected below can only come from the
        // request under test.
        const support::CapturedLog log("dorvane::web::accounts=error");
        const auto reply = c.method == "GET" ? front.get(c.path, sent) : front.post(c.path, c.body, sent);
        EXPECT_EQ(reply.status, 500u) << c.path;
        EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8") << c.path;
        EXPECT_EQ(reply.header("Cache-Control"), "no-store") << c.path;
        // The body equals the plain error page exactly, so the database's message reaches the log
        // but not the visitor.
        EXPECT_EQ(reply.body, error_page.body) << c.path;
        EXPECT_EQ(reply.count("Set-Cookie"), 0) << c.path;
        const auto events = log.events();
        ASSERT_EQ(events.size(), 1u) << c.path;
        EXPECT_EQ(events[0]["level"], "ERROR");
        EXPECT_EQ(events[0]["fields"], (nlohmann::json{{"message", c.step}, {"error", c.error}})) << c.path;
    }
}

TEST(Templates, EscapingAndErrorPage) {
    EXPECT_EQ(dorvane::web::templates::escape_html("<a href=\"x\">Tom & 'Jerry'</a>"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#x27;Jerry&#x27;&lt;/a&gt;");
    // One value lands in an attribute and the other in element text; a quote or a bracket left
    // unescaped would break out of either.
    const auto page = dorvane::web::templates::render(200, dorvane::web::templates::RecoveryCodesTemplate{{"<b>"}, "/x\"y"});
    EXPECT_EQ(page.headers.first("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("href=\"/x&quot;y\""), std::string::npos);
    EXPECT_NE(page.body.find("<code>&lt;b&gt;</code>"), std::string::npos);
    const auto login = dorvane::web::templates::html(dorvane::web::templates::LoginTemplate{});
    // A form shown for the first time carries no error text, and must not contain an empty error
    // box either.
    EXPECT_EQ(login.find("class=\"error\""), std::string::npos);
    const auto forbidden = dorvane::web::templates::error_page(403, "Forbidden: administrator access is required.");
    EXPECT_EQ(forbidden.status, 403u);
    EXPECT_NE(forbidden.body.find("<title>403 - MCP</title>"), std::string::npos);
    EXPECT_NE(forbidden.body.find("<p>Forbidden: administrator access is required.</p>"), std::string::npos);
}

}  // namespace
