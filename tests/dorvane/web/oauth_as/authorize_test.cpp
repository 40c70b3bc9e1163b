// The authorization endpoint over real HTTP on 127.0.0.1: sign-in detour,
// consent, the code on the redirect, and the code exchange with PKCE.

#include "dorvane/web/oauth_as/authorize.hpp"

#include "dorvane/db/store.hpp"
#include "base/text.hpp"
#include "../front_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;
using testing_front::cookie_of;
using Params = std::vector<std::pair<std::string, std::string>>;

// Goes into the form bodies unencoded, spaces included. Sign-up and sign-in send the same bytes,
// so the two agree however the front decodes them.
const std::string account_password = "correct horse battery";
// 47 characters, inside the 43 to 128 that RFC 7636 allows, and all unreserved, so it can stand in
// a form body without encoding. Changing it means recomputing the challenge below.
const std::string verifier = "a-verifier-of-enough-length-for-pkce-0123456789";
// The S256 challenge of `verifier`.
const std::string challenge = "Y4Wv82cYjmqgMp178d7uEBhC9cnshYHlqGvvVgsdBTU";
// Carries no query of its own: the tests build expected Locations as this text plus "?code=" or
// "?error=", and a callback that already had a "?" would need "&" there.
const std::string redirect = "http://127.0.0.1:5555/callback";

// Keeps the order of the pairs and any repeated name, because the tests compare this text with the
// return_to the front remembered. The "&" is written from the second pair on: {a, 1}, {b, x y}
// gives "a=1&b=x%20y".
std::string query_of(const Params& params) {
    std::string query;
    for (const auto& [name, value] : params) {
        query += (query.empty() ? "" : "&") + base::text::percent_encode(name) + "=" + base::text::percent_encode(value);
    }
    return query;
}

// A request that passes validation for a registered client. The order is relied on: the bounds
// test replaces the challenge through index 3, and the flow test compares the page's hidden fields
// with these pairs one by one. There is no scope, so a test that needs one appends it.
Params request(std::string client, std::string state = "xyz") {
    return {{"response_type", "code"}, {"client_id", std::move(client)},    {"redirect_uri", redirect},
            {"code_challenge", challenge}, {"code_challenge_method", "S256"}, {"state", std::move(state)}};
}

// Undoes the page's HTML escaping. "&amp;" comes last so that "&amp;lt;" ends as the text "&lt;"
// and not as "<". The search resumes one past each replacement, so an "&" just written does not
// start a second match: "&amp;amp;" becomes "&amp;" and stays so.
std::string unescape(std::string text) {
    for (const auto& [from, to] : {std::pair{"&quot;", "\""}, {"&#x27;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
            text.replace(at, std::string_view(from).size(), to);
        }
    }
    return text;
}

/// The consent form's hidden fields, in page order.
Params hidden_fields(const std::string& page) {
    // Matches inputs written with exactly this attribute order and spacing, so a change in the
    // page's markup yields an empty list here. A value runs to the next quote, which holds because
    // quotes inside it are escaped. The "re" delimiter is needed since the pattern itself contains
    // a parenthesis followed by a quote.
    static const std::regex field(R"re(<input type="hidden" name="([^"]*)" value="([^"]*)">)re");
    Params fields;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), field); it != std::sregex_iterator(); ++it) {
        fields.emplace_back(unescape((*it)[1]), unescape((*it)[2]));
    }
    return fields;
}

// The first match wins. A missing field and an empty one both give "", so a caller that depends on
// the field has to check for that.
std::string field_value(const Params& fields, std::string_view name) {
    for (const auto& [key, value] : fields) {
        if (key == name) return value;
    }
    return "";
}

// Works on a copy, so the caller's list can be used again for the next variant. It appends and
// does not replace: a name already present would be sent twice, and the endpoint answers a
// repeated field with 400.
Params with(Params params, std::string name, std::string value) {
    params.emplace_back(std::move(name), std::move(value));
    return params;
}

// A front with no admin e-mail, plus the steps of the flow. Clients and accounts are put straight
// into the store, while authorizing and redeeming go over HTTP as a browser and a client would do
// it.
struct AuthorizeFront : testing_front::FrontServer {
    AuthorizeFront() : FrontServer("https://front.test", std::nullopt) {}

    // Writes the client past /register, so a test can store a callback that registration would
    // refuse. The second default callback already has a query, for the case where the answer must
    // be joined with "&".
    void client(const std::string& id, std::optional<std::string> name = std::nullopt,
                std::vector<std::string> uris = {redirect, "http://127.0.0.1:5555/cb?x=1"}) {
        store.run(dorvane::db::insert_oauth_client(*store.pool, id, json(uris).dump(), std::nullopt, std::move(name),
                                                   std::nullopt));
    }
    // These accounts are never signed in through /login with a password; the tests seal a session
    // cookie for them instead.
    std::int64_t account(const std::string& email) {
        return store.run(dorvane::db::create_account(*store.pool, email, "x", false)).id;
    }
    support::RawReply authorize(const Params& params, std::string_view cookie = "") {
        return get("/authorize?" + query_of(params), cookie);
    }
    // Counts rows whether redeemed or not, so it rises with each code issued and does not fall on
    // redemption. The statement is declared after the lease and is therefore destroyed before the
    // connection goes back.
    std::int64_t codes() {
        auto lease = store.pool->acquire();
        dorvane::db::Statement count(*lease, "SELECT COUNT(*) AS n FROM authorization_codes");
        count.step();
        return count.row().integer("n");
    }
    /// Consent granted from the page served to `cookie`; the redirect.
    support::RawReply grant(const Params& params, const std::string& cookie) {
        const auto page = authorize(params, cookie);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return a reply.
        EXPECT_EQ(page.status, 200u) << page.body;
        // Sends back what the page contained, consent token included, and adds the answer, as
        // submitting the form would.
        return authorize(with(hidden_fields(page.body), "consent", "granted"), cookie);
    }
    // Expects a redirect that carries a code. The code runs to the next "&"; when no state
    // follows, find gives npos and substr stops at the end of the text.
    // "/callback?code=AB&state=xyz" gives "AB".
    static std::string code_in(const support::RawReply& reply) {
        const std::string location = reply.header("Location");
        const auto at = location.find("code=") + 5;
        return location.substr(at, location.find('&', at) - at);
    }
    // Redeems with the verifier that belongs to the challenge in request(), so it suits codes
    // granted for that challenge. The redirect is encoded here and must decode to the one the code
    // was granted for.
    support::RawReply exchange(const std::string& code, const std::string& client) {
        return support::raw_exchange(
            server->port(),
            support::raw_request("POST", "/token", "Content-Type: application/x-www-form-urlencoded\r\n",
                                 "grant_type=authorization_code&code=" + code + "&client_id=" + client +
                                     "&redirect_uri=" + base::text::percent_encode(redirect) +
                                     "&code_verifier=" + verifier));
    }
};

// Walks the path of a new user and a new client entirely through the endpoints. Sign-up is done
// for real because /login checks the password.
TEST(Authorize, CodeFlowThroughSignInConsentAndToken) {
    AuthorizeFront front;
    ASSERT_EQ(front.post("/signup", "email=u@front.test&password=" + account_password + "&password_confirm=" + account_password).status, 302u);
    const auto registered = support::raw_exchange(
        front.server->port(), support::raw_request("POST", "/register", "Content-Type: application/json\r\n",
                                                   json({{"redirect_uris", {redirect}}, {"client_name", "Tool <1>"}}).dump()));
    ASSERT_EQ(registered.status, 201u) << registered.body;
    const std::string client = json::parse(registered.body)["client_id"];
    // The space in the state shows the two encodings apart: it goes out as %20 and has to come
    // back as "+" on the redirect.
    const Params params = with(request(client, "s t"), "scope", "offline_access");

    // Signed out: to the sign-in page with a session that remembers this request.
    const auto detour = front.authorize(params);
    ASSERT_EQ(detour.status, 302u) << detour.body;
    EXPECT_EQ(detour.header("Location"), "/login");
    // Opened with the front's own signer, since the cookie is sealed and what it remembers cannot
    // be read from outside.
    const auto session = dorvane::web::session::BrowserSession::open(front.state->signer, cookie_of(detour));
    EXPECT_EQ(session.return_to, "/authorize?" + query_of(params));
    EXPECT_FALSE(session.account_id);
    EXPECT_FALSE(session.pending_account_id);
    EXPECT_EQ(session.session_epoch, 0);

    // The detour's cookie has to go along: it is what holds the request, and without it the
    // sign-in could not lead back to this page.
    const auto signed_in = front.post("/login", "email=u@front.test&password=" + account_password, cookie_of(detour));
    ASSERT_EQ(signed_in.status, 302u);
    EXPECT_EQ(signed_in.header("Location"), "/authorize?" + query_of(params));
    const std::string cookie = cookie_of(signed_in);

    const auto page = front.get(signed_in.header("Location"), cookie);
    ASSERT_EQ(page.status, 200u) << page.body;
    // The registered name "Tool <1>" is the client's own text, so it must reach the page escaped.
    EXPECT_NE(page.body.find("Tool &lt;1&gt;"), std::string::npos);
    const auto fields = hidden_fields(page.body);
    // Seven parameters and the consent token make eight. The size is asserted first because
    // std::equal below walks the fields for as long as the parameters last.
    ASSERT_EQ(fields.size(), params.size() + 1);
    EXPECT_TRUE(std::equal(params.begin(), params.end(), fields.begin()));
    EXPECT_EQ(fields.back().first, "consent_token");
    // Showing the page issues nothing; a code takes the answer as well.
    EXPECT_EQ(front.codes(), 0);

    // Read before the grant so that the lifetime can be bracketed without stopping the clock. With
    // 1000 here, a grant at 1001 and the check at 1002, the expiry 1601 lies between 1600 and
    // 1602.
    const std::int64_t before = dorvane::db::now_unix();
    const auto granted = front.authorize(with(fields, "consent", "granted"), cookie);
    ASSERT_EQ(granted.status, 302u) << granted.body;
    EXPECT_EQ(granted.count("Set-Cookie"), 0);
    const std::string code = AuthorizeFront::code_in(granted);
    EXPECT_EQ(code.size(), 43u);
    EXPECT_EQ(granted.header("Location"), redirect + "?code=" + code + "&state=s+t");
    // The store is keyed by the SHA-256 of the code, so the lookup hashes the text from the
    // redirect first.
    const auto row = front.store.run(dorvane::db::get_authorization_code(*front.store.pool, dorvane::crypto::sha256_hex(code)));
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->used);
    EXPECT_GE(row->expires_at, before + 600);
    EXPECT_LE(row->expires_at, dorvane::db::now_unix() + 600);
    EXPECT_EQ(row->scope, "offline_access");
    EXPECT_EQ(row->code_challenge, challenge);

    const auto tokens = front.exchange(code, client);
    ASSERT_EQ(tokens.status, 200u) << tokens.body;
    EXPECT_EQ(json::parse(tokens.body)["token_type"], "Bearer");
    // The same request again: the first redemption spent the code, so this one must fail although
    // every value in it is right.
    const auto replay = front.exchange(code, client);
    EXPECT_EQ(replay.status, 400u);
    EXPECT_EQ(json::parse(replay.body)["error"], "invalid_grant");
}

// The client and its callback are checked first, and until both hold the answer is a 400 on the
// spot, because there is no callback yet that may receive an error. After that, errors travel on
// the redirect.
TEST(Authorize, RefusalsAnsweredHereOrOnTheRedirect) {
    AuthorizeFront front;
    front.client("c");
    // An https callback stored directly: it matches its registration exactly and is still refused,
    // so the rule for allowed callbacks is applied here as well as at registration.
    front.client("evil", std::nullopt, {"https://evil.test/cb"});
    const std::string plain_prefix = "Bad Request: ";
    // The rows also fix the order of the checks: "CODE" with method "plain" reports the response
    // type, not the method. An empty state comes back as "&state=", an absent one is left out, and
    // client ids, response types and methods are compared with their case.
    const struct {
        std::string query;
        unsigned status;
        std::string answer;  // the body of a 400, or the Location of a 302
    } cases[] = {
        {"", 400, plain_prefix + "missing client_id"},
        {"client_id=nope", 400, plain_prefix + "missing redirect_uri"},
        {"client_id=nope&redirect_uri=x&response_type=token", 400, plain_prefix + "unknown client_id"},
        {"client_id=C&redirect_uri=" + redirect, 400, plain_prefix + "unknown client_id"},
        {query_of({{"client_id", "c"}, {"redirect_uri", redirect + "/"}}), 400,
         plain_prefix + "redirect_uri does not exactly match a registered, allowed callback"},
        {query_of({{"client_id", "evil"}, {"redirect_uri", "https://evil.test/cb"}, {"response_type", "code"}}), 400,
         plain_prefix + "redirect_uri does not exactly match a registered, allowed callback"},
        {"client_id=c&state=a&state=b", 400, "Failed to deserialize query string: duplicate field `state`"},
        {query_of({{"client_id", "c"}, {"redirect_uri", redirect}, {"response_type", "CODE"}, {"code_challenge_method", "plain"}}),
         302, redirect + "?error=unsupported_response_type"},
        {query_of({{"client_id", "c"}, {"redirect_uri", redirect}, {"response_type", "code"}, {"code_challenge", challenge},
                   {"code_challenge_method", "plain"}, {"state", ""}}),
         302, redirect + "?error=invalid_request&state="},
        {query_of({{"client_id", "c"}, {"redirect_uri", redirect}, {"response_type", "code"}, {"code_challenge", challenge},
                   {"code_challenge_method", "s256"}, {"state", "a b/c"}}),
         302, redirect + "?error=invalid_request&state=a+b%2Fc"},
        {query_of({{"client_id", "c"}, {"redirect_uri", redirect}, {"response_type", "code"}, {"code_challenge", challenge}}),
         302, redirect + "?error=invalid_request"},
        {query_of({{"client_id", "c"}, {"redirect_uri", redirect}, {"response_type", "code"}, {"code_challenge_method", "S256"}}),
         302, redirect + "?error=invalid_request"},
        {query_of({{"client_id", "c"}, {"redirect_uri", redirect}, {"response_type", "code"}, {"code_challenge", ""},
                   {"code_challenge_method", "S256"}}),
         302, redirect + "?error=invalid_request"},
        {query_of({{"client_id", "c"}, {"redirect_uri", "http://127.0.0.1:5555/cb?x=1"}, {"response_type", "id_token"}}),
         302, "http://127.0.0.1:5555/cb?x=1&error=unsupported_response_type"},
    };
    for (const auto& c : cases) {
        const auto reply = front.get(c.query.empty() ? "/authorize" : "/authorize?" + c.query);
        EXPECT_EQ(reply.status, c.status) << c.query << "\n" << reply.body;
        EXPECT_EQ(reply.status == 302 ? reply.header("Location") : reply.body, c.answer) << c.query;
        // These requests carry no session, yet none is sent to /login or given a cookie: the
        // request is validated before the sign-in detour.
        EXPECT_EQ(reply.count("Set-Cookie"), 0) << c.query;
    }
    EXPECT_EQ(front.codes(), 0);
}

// A code holds a challenge of RFC 7636's form and a short scope; anything
// else is refused on the redirect, signed in or not, and nothing is stored.
TEST(Authorize, ChallengeAndScopeAreBoundedBeforeAnythingIsStored) {
    AuthorizeFront front;
    front.client("c");
    const std::string cookie = front.signed_in(front.account("u@front.test"));
    // Twenty characters that include the four marks RFC 7636 allows, so the accepted challenges
    // prove those marks are let through.
    const std::string unreserved = "ABCXYZabcxyz0189-._~";
    // Repeats the alphabet until it is long enough and cuts it: for 43 it grows to 20, 40, 60 and
    // keeps 43. With 42 and one more ASCII character the length is right, so a refusal is due to
    // that character.
    const auto of_length = [&](std::size_t n) {
        std::string text;
        while (text.size() < n) text += unreserved;
        return text.substr(0, n);
    };
    // Replaces index 3, the challenge, in place. Appending a second one would be refused as a
    // duplicate field before the challenge itself was looked at.
    const auto with_challenge = [](std::string value) {
        Params params = request("c");
        params[3].second = std::move(value);
        return params;
    };
    // The pairs sit on both sides of each bound: challenges of 43 and 128 pass while 42 and 129 do
    // not, and a scope of 256 passes while 257 does not.
    const struct {
        Params params;
        std::string error;  // empty: a code is issued
    } cases[] = {
        {with_challenge(of_length(43)), ""},
        {with_challenge(of_length(128)), ""},
        {with(request("c"), "scope", std::string(256, 's')), ""},
        {with(request("c"), "scope", "offline_access openid profile"), ""},
        {with_challenge(of_length(42)), "invalid_request"},
        {with_challenge(of_length(129)), "invalid_request"},
        {with_challenge(of_length(62'355)), "invalid_request"},
        {with_challenge(of_length(42) + "="), "invalid_request"},
        {with_challenge(of_length(42) + "+"), "invalid_request"},
        {with_challenge(of_length(42) + "/"), "invalid_request"},
        {with_challenge(of_length(42) + " "), "invalid_request"},
        {with_challenge(of_length(42) + "\xC3\xA9"), "invalid_request"},
        {with(request("c"), "scope", std::string(257, 's')), "invalid_scope"},
        {with(request("c"), "scope", std::string(62'000, 's')), "invalid_scope"},
    };
    std::int64_t issued = 0;
    for (const auto& c : cases) {
        const std::string challenge_given = c.params[3].second;
        if (c.error.empty()) {
            const auto granted = front.grant(c.params, cookie);
            ASSERT_EQ(granted.status, 302u) << query_of(c.params);
            const auto row = front.store.run(dorvane::db::get_authorization_code(
                *front.store.pool, dorvane::crypto::sha256_hex(AuthorizeFront::code_in(granted))));
            ASSERT_TRUE(row);
            // The stored challenge is the one sent, character for character; in the scope rows
            // that is the default one at the same index.
            EXPECT_EQ(row->code_challenge, challenge_given);
            // The count moves by one per grant. The increment is inside the macro, which evaluates
            // its arguments once.
            EXPECT_EQ(front.codes(), ++issued);
            continue;
        }
        // Signed out first, then signed in: both get the error on the redirect, so a bad request
        // is never parked in a session for later.
        for (const std::string& session : {std::string(), cookie}) {
            const auto reply = front.authorize(c.params, session);
            // The label is cut because some of these queries run to about 62,000 characters.
            EXPECT_EQ(reply.status, 302u) << query_of(c.params).substr(0, 300);
            EXPECT_EQ(reply.header("Location"), redirect + "?error=" + c.error + "&state=xyz")
                << query_of(c.params).substr(0, 300);
            EXPECT_EQ(reply.count("Set-Cookie"), 0);
        }
        EXPECT_EQ(front.codes(), issued);
    }
}

// The consent token ties an answer to one page: to the session that was shown it and to the
// request it was shown for. The attempts below each change one of these and must get the page
// again, with no code issued.
TEST(Authorize, ConsentIsHonouredOnlyFromThePageServedToThisSession) {
    AuthorizeFront front;
    front.client("c");
    const auto alice = front.account("alice@front.test");
    const auto mallory = front.account("mallory@front.test");
    const std::string cookie = front.signed_in(alice);
    const Params params = request("c");

    const auto page = front.authorize(params, cookie);
    ASSERT_EQ(page.status, 200u);
    // The client was stored without a name, so the page uses a general one. It also lists
    // offline_access although the request named no scope.
    EXPECT_NE(page.body.find("An application"), std::string::npos);
    EXPECT_NE(page.body.find("<code>offline_access</code>"), std::string::npos);
    const auto fields = hidden_fields(page.body);
    const std::string token = field_value(fields, "consent_token");
    // field_value gives "" for a missing field, and attempts built from an empty token would be
    // turned down without proving anything.
    ASSERT_FALSE(token.empty());

    // A link that already says "granted" shows the page and issues nothing.
    const std::string malloryToken =
        field_value(hidden_fields(front.authorize(params, front.signed_in(mallory)).body), "consent_token");
    // In order: no token, an altered token, the token of another account's page, this token with
    // another state, and this token with a scope the page did not show.
    const std::vector<Params> forged = {
        with(params, "consent", "granted"),
        with(with(params, "consent_token", token + "x"), "consent", "granted"),
        with(with(params, "consent_token", malloryToken), "consent", "granted"),
        with(with(request("c", "other"), "consent_token", token), "consent", "granted"),
        with(with(with(params, "scope", "admin"), "consent_token", token), "consent", "granted"),
    };
    for (const auto& attempt : forged) {
        const auto reply = front.authorize(attempt, cookie);
        EXPECT_EQ(reply.status, 200u) << query_of(attempt);
        EXPECT_NE(reply.body.find("Authorize access"), std::string::npos);
    }
    // Another browser session of the same account does not honour it either.
    const auto later = dorvane::web::session::BrowserSession{
        .return_to = std::nullopt, .account_id = alice, .session_epoch = 0, .pending_account_id = std::nullopt,
        .issued_at = dorvane::db::now_unix() - 5};
    // The session names the same account at the same epoch but was issued five seconds earlier.
    // Using the present second could have produced the very session that the page was served to.
    EXPECT_EQ(front.authorize(with(fields, "consent", "granted"), later.seal(front.state->signer)).status, 200u);
    EXPECT_EQ(front.codes(), 0);

    // With a valid token, anything but the exact word "granted" counts as a refusal, including the
    // same word with a capital.
    for (const std::string answer : {"denied", "", "Granted"}) {
        const auto reply = front.authorize(with(fields, "consent", answer), cookie);
        EXPECT_EQ(reply.status, 302u) << answer;
        EXPECT_EQ(reply.header("Location"), redirect + "?error=access_denied&state=xyz") << answer;
    }
    EXPECT_EQ(front.codes(), 0);

    // The refusals before this did not use up the page: its token still works for the same session
    // and request.
    const auto granted = front.authorize(with(fields, "consent", "granted"), cookie);
    ASSERT_EQ(granted.status, 302u);
    const auto row = front.store.run(
        dorvane::db::get_authorization_code(*front.store.pool, dorvane::crypto::sha256_hex(AuthorizeFront::code_in(granted))));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->account_id, alice);
    // A request without a scope is stored without one, even though the page showed offline_access.
    EXPECT_FALSE(row->scope);
}

// A client is claimed once a signed-in account reaches its consent page, so
// a page left open past the client's unclaimed lifetime still authorizes,
// whether the sweep ran in between or not; a signed-out visit claims nothing.
TEST(Authorize, TheConsentPageClaimsItsClientForTheSweep) {
    AuthorizeFront front;
    const auto alice = front.account("alice@front.test");
    const std::string cookie = front.signed_in(alice);
    const std::int64_t day = std::chrono::seconds(std::chrono::hours(24)).count();
    // Removes the unclaimed clients that are older than a day and returns how many went.
    const auto sweep = [&] {
        return front.store.run(dorvane::db::sweep_unclaimed_clients(*front.store.pool, dorvane::db::now_unix() - day));
    };
    // Moves the creation back by a day and one second, so the client is past the sweep's cutoff
    // without the test waiting.
    const auto age = [&](const std::string& client) {
        auto lease = front.store.pool->acquire();
        dorvane::db::Statement(*lease, "UPDATE oauth_clients SET created_at = created_at - 86401 WHERE client_id = ?")
            .bind(client)
            .run();
    };
    front.client("open-page");
    front.client("signed-out");
    const auto page = front.authorize(request("open-page"), cookie);
    ASSERT_EQ(page.status, 200u) << page.body;
    EXPECT_EQ(front.authorize(request("signed-out")).status, 302u);
    age("open-page");
    age("signed-out");
    // Exactly one: both clients are equally old, so what spares the other is the signed-in visit
    // to its consent page.
    EXPECT_EQ(sweep(), 1);
    EXPECT_FALSE(front.store.run(dorvane::db::get_oauth_client(*front.store.pool, "signed-out")));
    const auto granted = front.authorize(with(hidden_fields(page.body), "consent", "granted"), cookie);
    EXPECT_EQ(granted.status, 302u) << granted.body;
    EXPECT_EQ(front.codes(), 1);
}

TEST(Authorize, SessionsThatDoNotCountAsSignedInTakeTheDetour) {
    AuthorizeFront front;
    front.client("c");
    const auto banned = front.account("b@front.test");
    const auto moved = front.account("m@front.test");
    // Carries a pending account and no signed-in one, which must not be enough to reach the
    // consent page.
    const auto pending = dorvane::web::session::BrowserSession{
        .return_to = std::nullopt, .account_id = std::nullopt, .session_epoch = 0, .pending_account_id = moved,
        .issued_at = dorvane::db::now_unix()};
    front.store.run(dorvane::db::set_account_status(*front.store.pool, banned, "banned"));
    // In order: no cookie, one that cannot be opened, a pending sign-in, a banned account, epoch 1
    // for an account whose epoch is 0, and an id that no account has.
    const std::string cookies[] = {"", "tampered.cookie", pending.seal(front.state->signer), front.signed_in(banned),
                                   front.signed_in(moved, 1), front.signed_in(9999)};
    for (const auto& cookie : cookies) {
        const auto reply = front.authorize(request("c"), cookie);
        EXPECT_EQ(reply.status, 302u) << cookie;
        EXPECT_EQ(reply.header("Location"), "/login") << cookie;
        const auto session = dorvane::web::session::BrowserSession::open(front.state->signer, cookie_of(reply));
        EXPECT_EQ(session.return_to, "/authorize?" + query_of(request("c")));
        // The detour starts a fresh session: the pending account of the cookie sent in is not
        // carried over.
        EXPECT_FALSE(session.pending_account_id);
    }
}

TEST(Authorize, BanAndForcedLogoutSpendTheCodesNotYetRedeemed) {
    AuthorizeFront front;
    front.client("c");
    // Created as an administrator, because the two actions below go through the admin pages.
    const auto admin = front.store.run(dorvane::db::create_account(*front.store.pool, "boss@front.test", "x", true)).id;
    const auto user = front.account("u@front.test");
    for (const char* action : {"ban", "force-logout"}) {
        // The epoch is read again in each round: a cookie whose epoch is not the account's counts
        // as signed out, and the action of the round before may have moved it.
        const auto code = AuthorizeFront::code_in(front.grant(request("c"), front.signed_in(user, front.store.run(
            dorvane::db::get_account_by_id(*front.store.pool, user))->session_epoch)));
        ASSERT_EQ(front.post(std::string("/admin/accounts/") + action, "account_id=" + std::to_string(user),
                             front.signed_in(admin)).status, 302u);
        // The account is made active again so that the refusal cannot come from its status. What
        // remains is the code itself, which the action must have spent.
        front.store.run(dorvane::db::set_account_status(*front.store.pool, user, "active"));
        const auto refused = front.exchange(code, "c");
        EXPECT_EQ(refused.status, 400u) << action;
        EXPECT_EQ(refused.body, R"({"error":"invalid_grant","error_description":"authorization code is expired or already used"})")
            << action;
    }
}

TEST(Authorize, QueryAppendingAndEncoding) {
    using dorvane::web::oauth_as::append_query;
    using Entry = dorvane::web::oauth_as::QueryEntry;
    const Entry code = std::pair{std::string_view("code"), std::string_view("a b*~ü")};
    // An entry without a value is skipped, leaving neither a name nor a stray "&".
    const Entry none;
    // A URL that parses is normalised as well: scheme and host in lower case, port 80 dropped for
    // http. The value is form-encoded, so the space is "+" and "~" becomes %7E while "*" stays.
    EXPECT_EQ(append_query("HTTP://LocalHost:80/cb", {code, none}), "http://localhost/cb?code=a+b*%7E%C3%BC");
    EXPECT_EQ(append_query("http://localhost/cb?", {code}), "http://localhost/cb?code=a+b*%7E%C3%BC");
    // The entry goes before the fragment. In the line above, a bare "?" counts as an empty query
    // and gets no "&".
    EXPECT_EQ(append_query("http://localhost/cb?x=1#f", {code}), "http://localhost/cb?x=1&code=a+b*%7E%C3%BC#f");
    // Text that does not parse is kept as it is and the value is percent-encoded instead: space as
    // %20, "*" as %2A, "~" left alone. Whether a "?" is already there decides between "?" and "&".
    EXPECT_EQ(append_query("not a url", {code}), "not a url?code=a%20b%2A~%C3%BC");
    EXPECT_EQ(append_query("x?y", {code, code}), "x?y&code=a%20b%2A~%C3%BC&code=a%20b%2A~%C3%BC");
    EXPECT_EQ(base::text::percent_encode("a /ü-._~Z9"), "a%20%2F%C3%BC-._~Z9");
}

}  // namespace
