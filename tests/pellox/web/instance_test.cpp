// The instance pages over real HTTP on 127.0.0.1: a signed-in browser
// connects, tests and removes its instance against the fake tracker.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "dorvane/web/templates.hpp"
#include "net/server/server.hpp"
#include "pellox/web/instance.hpp"
#include "support/captured_log.hpp"
#include "support/closed_port.hpp"
#include "support/raw_http.hpp"
#include "../hosted_fixture.hpp"

namespace {

using support::Reply;
using dorvane::web::templates::escape_html;

constexpr std::string_view form_type = "Content-Type: application/x-www-form-urlencoded\r\n";
constexpr std::string_view me_path = "/api/users/me";

// A browser signed in to the site. The constructor starts the server and signs up through the real
// form, and from then on post and get send the session cookie until a test clears it.
struct Front : testing_hosted::Hosted {
    std::unique_ptr<net::server::Server> server;
    std::string cookie;
    std::int64_t account_id = 0;

    // Private addresses are allowed by default because the fake tracker listens on loopback; a
    // test of the refusal passes false.
    explicit Front(bool allow_private = true) : Hosted("https://front.test", allow_private) {
        server = std::make_unique<net::server::Server>(
            store.runtime.executor(),
            dorvane::web::build_router(state, net::server::Router{}, pellox::web::instance::routes({state, instances})));
        server->listen("127.0.0.1:0");
        server->start();
        // The cookie is still empty here, so post leaves out the Cookie header and the sign-up
        // goes out as from a new visitor.
        const auto signed_up = post("/signup", "email=u%40front.test&password=correct+horse+battery&password_confirm="
                                               "correct+horse+battery");
        const std::string set = signed_up.header("Set-Cookie");
        // Cuts the value out between the first "=" and the first ";". For "dorvane_session=abc;
        // Path=/" these are at 15 and 19, so three characters from 16 are taken: "abc".
        cookie = set.substr(set.find('=') + 1, set.find(';') - set.find('=') - 1);
        // The lookup is dereferenced unchecked, so it relies on the sign-up above having stored
        // the account.
        account_id = store.run(dorvane::db::get_account_by_email(*store.pool, "u@front.test"))->id;
    }
    // Stops the server while the store and state of the base class are still there to serve a
    // request in progress.
    ~Front() { server.reset(); }

    // The extra headers go last and must be whole lines, each with its CRLF.
    support::RawReply post(std::string_view path, std::string_view body, std::string_view extra = "") {
        std::string headers(form_type);
        if (!cookie.empty()) headers += "Cookie: dorvane_session=" + cookie + "\r\n";
        headers += extra;
        return support::raw_exchange(server->port(), support::raw_request("POST", path, headers, body));
    }
    support::RawReply get(std::string_view path) {
        const std::string headers = cookie.empty() ? "" : "Cookie: dorvane_session=" + cookie + "\r\n";
        return support::raw_exchange(server->port(), support::raw_request("GET", path, headers));
    }
    // The values go into the form body as they are. Callers write them already encoded, with "+"
    // for a space and %3C for "<", which lets the tests control the exact bytes on the wire.
    support::RawReply save(const std::string& url, const std::string& token, const std::string& label = "") {
        return post("/instance", "base_url=" + url + "&token=" + token + "&label=" + label);
    }
    std::optional<pellox::db::YouTrackInstance> row() {
        return store.run(pellox::db::get_youtrack_instance(*store.pool, account_id));
    }
};

// The page escapes what it shows, so the expected text is escaped the same way before the search:
// "Jane <Doe>" is looked for as it stands in the HTML. Tests that care about the raw markup search
// the body themselves.
bool shows(const support::RawReply& reply, std::string_view text) {
    return reply.body.find(escape_html(text)) != std::string::npos;
}

// Reads whole files below the folder, not just the database, so a token left in a journal or
// write-ahead file beside it would be found too.
std::string all_store_bytes(const std::filesystem::path& folder) {
    std::string bytes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            bytes.append(std::istreambuf_iterator<char>(in), {});
        }
    }
    return bytes;
}

TEST(InstancePages, ConnectTestAndRemove) {
    Front front;
    front.tracker.on("GET", std::string(me_path), Reply::json(200, R"({"login":"jdoe","fullName":"Jane <Doe>"})"),
                     support::Match::path);
    EXPECT_TRUE(shows(front.get("/instance"), "This account has no YouTrack instance yet"));

    const std::string token = "perm:Zm9vYmFyLXNlY3JldA.s3cr3t-value";
    // The "+" signs decode to spaces around each value and the URL ends in two slashes. The stored
    // row below shows both trimmed away, with the label's markup kept as typed and escaped only on
    // the page.
    const auto saved = front.save("+" + front.tracker.base_url() + "//+", "++" + token + "+", "+%3Cb%3Ework%3C/b%3E+");
    EXPECT_EQ(saved.status, 200u);
    EXPECT_EQ(saved.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(shows(saved, "Saved and connected as jdoe (Jane <Doe>)."));
    EXPECT_TRUE(shows(saved, " (connection verified)"));
    EXPECT_NE(saved.body.find("value=\"&lt;b&gt;work&lt;/b&gt;\""), std::string::npos);
    EXPECT_NE(saved.body.find("action=\"/instance/test\""), std::string::npos);
    EXPECT_EQ(saved.body.find(token), std::string::npos);
    const auto probe = front.tracker.journal();
    // Saving sends one request to the tracker, which both checks the token and supplies the name
    // shown on the page.
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(probe[0].target, "/api/users/me?fields=id,login,fullName,email,banned");
    EXPECT_EQ(probe[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(probe[0].header("Accept"), "application/json");

    const auto stored = *front.row();
    EXPECT_EQ(stored.base_url, front.tracker.base_url());
    EXPECT_EQ(stored.label, "<b>work</b>");
    EXPECT_TRUE(stored.verified_at);
    // Decrypting gives the trimmed token back, so the column holds a sealed form of it; the search
    // through the files then shows that the plain text was not written elsewhere.
    const auto opened = front.state->crypto.decrypt(stored.token_enc);
    EXPECT_EQ(std::string(opened.begin(), opened.end()), token);
    EXPECT_EQ(all_store_bytes(front.store.dir.path).find(token), std::string::npos);

    // A refused save shows what is stored, not what was typed, and keeps it.
    const auto refused = front.save("https://%3Cfresh%3E.test:99999", "perm:other");
    EXPECT_EQ(refused.status, 400u);
    EXPECT_NE(refused.body.find("value=\"" + front.tracker.base_url() + "\""), std::string::npos);
    EXPECT_EQ(refused.body.find("fresh"), std::string::npos);
    // The refused form carried another token, so an unchanged ciphertext shows that no part of the
    // new values was saved.
    EXPECT_EQ(front.row()->token_enc, stored.token_enc);

    // A token revoked since: the test shows the refusal, the row stays verified.
    front.tracker.on("GET", std::string(me_path), Reply::status(401, "no"), support::Match::path);
    const auto tested = front.post("/instance/test", "");
    EXPECT_TRUE(shows(tested, "YouTrack rejected this token."));
    EXPECT_TRUE(shows(tested, " (connection verified)"));
    front.tracker.on("GET", std::string(me_path), Reply::json(200, R"({"login":"jdoe"})"), support::Match::path);
    EXPECT_TRUE(shows(front.post("/instance/test", ""), "Connected as jdoe."));

    for (int round = 0; round < 2; ++round) {  // removing nothing still answers the same
        const auto removed = front.post("/instance/remove", "");
        EXPECT_EQ(removed.status, 302u);
        EXPECT_EQ(removed.header("Location"), "/instance");
    }
    EXPECT_FALSE(front.row());
    // With no row left there is nothing to test, so the browser is sent back to the form instead
    // of being shown an error.
    EXPECT_EQ(front.post("/instance/test", "").header("Location"), "/instance");
}

// The bad inputs come in the order they are checked: "nope" with an empty token gets the URL's
// error, so the URL is judged first. The token "+%09+" decodes to space, tab, space and counts as
// empty once trimmed.
TEST(InstancePages, RefusedInputStoresNothing) {
    Front front;
    const std::string base = front.tracker.base_url();
    const std::string url_error = "Enter the full YouTrack base URL, e.g. https://youtrack.example.com.";
    const struct {
        std::string url;
        std::string token;
        std::string error;
    } cases[] = {
        {"yt.test", "t", url_error},
        {"ftp://yt.test", "t", url_error},
        {"javascript:alert(1)", "t", url_error},
        {"nope", "", url_error},
        {"https://me:pw@yt.test", "t",
         "Leave the user name and password out of the base URL: the permanent token is the only credential."},
        {base, "+%09+", "A permanent YouTrack API token is required."},
    };
    for (const auto& c : cases) {
        const auto reply = front.save(c.url, c.token);
        EXPECT_EQ(reply.status, 400u) << c.url;
        EXPECT_TRUE(shows(reply, c.error)) << c.url << reply.body;
        EXPECT_NE(reply.body.find("value=\"\""), std::string::npos) << "typed values are not echoed";
    }
    EXPECT_FALSE(front.row());

    // Unlike the 400 for a bad value, a form that lacks a field or gives it twice cannot be read
    // at all, and the answer is a plain message rather than the page.
    const auto missing = front.post("/instance", "base_url=x&label=y");
    EXPECT_EQ(missing.status, 422u);
    EXPECT_EQ(missing.body, "Failed to deserialize form body: missing field `token`");
    EXPECT_EQ(front.post("/instance", "base_url=x&token=a&token=b").body,
              "Failed to deserialize form body: duplicate field `token`");
    // Sent without the cookie, yet the answer is 415 and not the redirect to the sign-in page, so
    // the content type is judged before the session.
    const auto json = support::raw_exchange(front.server->port(),
                                            support::raw_request("POST", "/instance", "Content-Type: application/json\r\n", "{}"));
    EXPECT_EQ(json.status, 415u);
    // The cookie and the form are both good here; the foreign Origin alone causes the refusal, so
    // another site cannot post through a signed-in browser.
    EXPECT_EQ(front.post("/instance", "base_url=" + base + "&token=t", "Origin: https://evil.test\r\n").status, 403u);

    // From here post and get send no cookie. The same form that would be saved for a signed-in
    // account now leads to the sign-in page.
    front.cookie.clear();
    EXPECT_EQ(front.get("/instance").header("Location"), "/login");
    for (const std::string path : {"/instance", "/instance/test", "/instance/remove"}) {
        const auto reply = front.post(path, "base_url=" + base + "&token=t");
        EXPECT_EQ(reply.status, 302u) << path;
        EXPECT_EQ(reply.header("Location"), "/login") << path;
    }
    EXPECT_FALSE(front.row());
    // Covers the whole test: neither the refused values nor the signed-out requests made the
    // service contact the tracker.
    EXPECT_TRUE(front.tracker.journal().empty());
}

// Each value has its bound, checked before anything is parsed, sent or
// stored; an instance stored before the bounds keeps working.
TEST(InstancePages, ValuesAreBoundedWhereTheyEnter) {
    Front front;
    const std::string base = front.tracker.base_url();
    // Gives a path that makes the whole URL exactly url_bytes long. With a 22-byte base, 2048
    // gives a slash and 2025 letters, 2026 in all, and 22 + 2026 = 2048. The size must exceed that
    // of the base by at least one or the subtraction wraps.
    const auto path_of = [&](std::size_t url_bytes) { return "/" + std::string(url_bytes - base.size() - 1, 'p'); };
    // The probe's path starts with the long path of the base URL, so the route has to match by
    // prefix.
    front.tracker.on("GET", "/", Reply::json(200, R"({"login":"jdoe"})"), support::Match::prefix);
    const struct {
        std::string url;
        std::string token;
        std::string label;
        std::string error;  // empty: saved
    } cases[] = {
        {base + path_of(2048), std::string(4096, 'T'), std::string(256, 'L'), ""},
        {"++" + base + path_of(2048) + "//++", "+" + std::string(4096, 'T') + "+", "+" + std::string(256, 'L') + "+", ""},
        {base + path_of(2049), "t", "", "Enter a base URL of at most 2048 bytes."},
        {base + path_of(4'190'000), "t", "", "Enter a base URL of at most 2048 bytes."},
        {base, std::string(4097, 'T'), "", "Enter a token of at most 4096 bytes."},
        {base, "t", std::string(257, 'L'), "Enter a label of at most 256 bytes."},
        {base, "t", std::string(200, 'L') + "%C3%A9%C3%A9" + std::string(53, 'L'), "Enter a label of at most 256 bytes."},
    };
    // The saved cases must come first, since the refused ones then check that the row still has
    // its 2048-byte URL. The second case is longer than the bounds only by spaces and slashes, so
    // trimming comes before measuring. The label with two accented letters has 255 characters but
    // 200 + 4 + 53 = 257 bytes, and bytes decide.
    for (const auto& c : cases) {
        front.tracker.clear_journal();
        const auto reply = front.save(c.url, c.token, c.label);
        if (c.error.empty()) {
            EXPECT_EQ(reply.status, 200u) << reply.body.substr(0, 2000);
            EXPECT_TRUE(shows(reply, "Saved and connected as jdoe."));
            EXPECT_EQ(front.row()->base_url.size(), 2048u);
            EXPECT_EQ(front.row()->label->size(), 256u);
        } else {
            EXPECT_EQ(reply.status, 400u) << c.error;
            EXPECT_TRUE(shows(reply, c.error)) << c.error;
            EXPECT_TRUE(front.tracker.journal().empty()) << c.error;
            EXPECT_EQ(front.row()->base_url.size(), 2048u);
        }
    }

    const std::string stored_before = base + path_of(3000);
    // Writes past the form's checks, straight to the store, with a URL and a label that the form
    // would refuse.
    front.store.run(pellox::db::upsert_youtrack_instance(*front.store.pool, front.account_id, stored_before,
                                                         front.state->crypto.encrypt(dorvane::crypto::Bytes{'t'}),
                                                         std::string(1000, 'L')));
    EXPECT_EQ(front.get("/instance").status, 200u);
    front.tracker.clear_journal();
    EXPECT_TRUE(shows(front.post("/instance/test", ""), "Connected as jdoe."));
    ASSERT_EQ(front.tracker.journal().size(), 1u);
    // The full 3000-byte URL is used for the request, not one cut to the present bound.
    EXPECT_TRUE(front.tracker.journal()[0].target.starts_with(path_of(3000) + "/api/users/me"));
}

// Saving and probing are separate outcomes: each of these probes fails, yet the answer is 200 and
// the row is kept without a verification time. A 200 reply from the tracker is not enough either,
// as the HTML page and the empty login show.
TEST(InstancePages, ProbeOutcomesKeepTheRowUnverified) {
    Front front;
    const std::string base = front.tracker.base_url();
    const std::string not_youtrack = base + " responded, but not like a YouTrack instance. Check the base URL points "
                                            "at YouTrack, for example https://youtrack.example.com.";
    const struct {
        std::vector<Reply> replies;
        std::string text;
        std::size_t requests;
    } cases[] = {
        {{Reply::status(401)}, "YouTrack rejected this token. Mint a fresh permanent token in YouTrack under Profile "
                               "-> Account Security -> Tokens, give it the YouTrack scope, and paste it here.", 1},
        {{Reply::status(403)}, "YouTrack rejected this token.", 1},
        {{Reply::json(404, R"({"error":"Not Found"})")}, not_youtrack, 1},
        {{Reply::text(200, "<html>hello</html>", "text/html")}, not_youtrack, 1},
        {{Reply::json(200, R"({"login":""})")}, not_youtrack, 1},
        {{Reply::status(503)}, not_youtrack, 3},
        // Hosted clients follow no redirect, not even within the origin.
        {{Reply::status(302).header("Location", "/api/users/me?fields=login")}, not_youtrack, 1},
    };
    for (const auto& c : cases) {
        front.tracker.clear_journal();
        front.tracker.sequence("GET", std::string(me_path), c.replies, support::Match::path);
        const auto reply = front.save(base + "/", "perm:t");
        EXPECT_EQ(reply.status, 200u);
        EXPECT_TRUE(shows(reply, c.text)) << c.text << "\n" << reply.body;
        EXPECT_TRUE(shows(reply, " (not yet verified)"));
        // The count tells retries from single tries: the 503 is asked three times before the
        // service gives up, while a refused token, a 404 or a redirect ends the probe after one
        // request.
        EXPECT_EQ(front.tracker.journal().size(), c.requests) << c.text;
        EXPECT_FALSE(front.row()->verified_at);
    }

    const support::ClosedPort closed;
    // Uses a port where nothing listens, so the connection itself fails and the text speaks of
    // reaching the host rather than of an odd reply.
    const std::string nowhere = fmt::format("http://127.0.0.1:{}", closed.port());
    const auto unreachable = front.save(nowhere, "perm:t");
    EXPECT_TRUE(shows(unreachable, "Could not reach " + nowhere + ". Check the base URL and that the host is reachable."));
    // An empty full name is treated as none, so the message has no empty brackets after the login.
    front.tracker.sequence("GET", std::string(me_path), {Reply::json(200, R"({"login":"solo","fullName":""})")},
                           support::Match::path);
    EXPECT_TRUE(shows(front.save(base, "perm:t"), "Saved and connected as solo."));
}

TEST(InstancePages, PrivateTrackerIsRefusedWithoutTheOperatorsSetting) {
    Front front(false);
    front.tracker.on("GET", std::string(me_path), Reply::json(200, R"({"login":"jdoe"})"), support::Match::path);
    const std::string base = front.tracker.base_url();
    const std::string policy = " is a loopback, link-local or private address, which this service does not connect to.";
    const auto reply = front.save(base, "perm:t");
    // A forbidden address is refused before saving, unlike a failed probe, which keeps the row and
    // answers 200.
    EXPECT_EQ(reply.status, 400u);
    EXPECT_TRUE(shows(reply, base + policy)) << reply.body;
    EXPECT_TRUE(shows(reply, "This account has no YouTrack instance yet"));
    EXPECT_FALSE(front.row());

    // A row stored before (another setting, an older service) is tested the same way and kept.
    const auto sealed = front.state->crypto.encrypt(std::vector<std::uint8_t>{'t'});
    // The upsert does not apply the address policy, so it can set up a row that the form would
    // have refused.
    front.store.run(pellox::db::upsert_youtrack_instance(*front.store.pool, front.account_id, base, sealed, std::nullopt));
    const auto tested = front.post("/instance/test", "");
    EXPECT_EQ(tested.status, 400u);
    EXPECT_TRUE(shows(tested, base + policy));
    EXPECT_TRUE(front.row());
    // Counts connections, not requests, so it shows that the policy stops the service before it
    // even opens a socket to the tracker.
    EXPECT_EQ(front.tracker.connections(), 0u);
}

// A step that fails is answered with the 500 error page, and logged once
// with the step as its message and the cause's chain as `error`.
TEST(InstancePages, AFailedStepIsAnsweredWithTheErrorPageAndLogged) {
    using testing_store::refused_by_trigger;
    // Names the table once for the three cases that differ only in the operation; "INSERT" becomes
    // "INSERT ON youtrack_instances".
    const auto trigger = [](const std::string& what) {
        return testing_store::refusing_trigger(what + " ON youtrack_instances");
    };
    const struct {
        std::string setup;  // makes the step fail
        bool stored;        // a row with a good token is stored first
        std::string path;   // GET for /instance without a body
        std::string body;
        std::string step;
        std::string error;
    } cases[] = {
        {"DROP TABLE youtrack_instances", false, "/instance", "", "loading youtrack instance",
         "fetching youtrack instance: error returned from database: (code: 1) no such table: youtrack_instances"},
        {trigger("INSERT"), false, "/instance", "base_url={base}&token=perm:t", "storing the youtrack instance",
         "storing youtrack instance: " + refused_by_trigger},
        {trigger("UPDATE"), true, "/instance/test", "", "recording the connection test",
         "marking youtrack instance verified: " + refused_by_trigger},
        {"UPDATE youtrack_instances SET token_enc = x'00000000000000000000'", true, "/instance/test", "",
         "unsealing the stored YouTrack token", "ciphertext too short: 10 bytes"},
        {trigger("DELETE"), true, "/instance/remove", "", "removing the youtrack instance",
         "deleting youtrack instance: " + refused_by_trigger},
    };
    const auto error_page = dorvane::web::templates::error_page(500, "Internal Server Error");
    for (const auto& c : cases) {
        // A fresh site for each case, because the setup damages the table and would spoil the next
        // one.
        Front front;
        front.tracker.on("GET", std::string(me_path), Reply::json(200, R"({"login":"jdoe"})"), support::Match::path);
        const std::string base = front.tracker.base_url();
        if (c.stored) {
            front.store.run(pellox::db::upsert_youtrack_instance(*front.store.pool, front.account_id, base,
                                                                 front.seal("perm:t"), std::nullopt));
        }
        // Runs after the good row is stored: the update of token_enc needs a row to change, and
        // the step under test must be the first to meet the damage.
        front.store.sql(c.setup);
        std::string body = c.body;
        // The tracker's port is known only once the site is up, so the table holds a placeholder;
        // 6 is the length of "{base}".
        if (const auto at = body.find("{base}"); at != std::string::npos) body.replace(at, 6, base);
        // Capturing starts after the setup and takes errors from this one log target, so the
        // single event expected below must come from the request.
        const support::CapturedLog log("pellox::web::instance=error");
        // An empty body alone does not mean GET: the test and remove pages are posted with nothing
        // in them.
        const auto reply = c.path == "/instance" && body.empty() ? front.get(c.path) : front.post(c.path, body);
        EXPECT_EQ(reply.status, 500u) << c.step;
        EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8") << c.step;
        // The whole body must equal the general page, so the cause, which the log records in full,
        // does not reach the browser.
        EXPECT_EQ(reply.body, error_page.body) << c.step;
        const auto events = log.events();
        ASSERT_EQ(events.size(), 1u) << c.step;
        EXPECT_EQ(events[0]["level"], "ERROR");
        // The extra parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        EXPECT_EQ(events[0]["fields"], (nlohmann::json{{"message", c.step}, {"error", c.error}})) << c.step;
    }
}

// Unset, empty, "0" and "false" leave private addresses refused; "1" and "yes" allow them.
TEST(InstancePages, OperatorsSettingReadsAsAFlag) {
    const struct {
        std::optional<std::string> value;
        bool allowed;
    } cases[] = {{std::nullopt, false}, {"", false}, {"0", false}, {"false", false}, {"1", true}, {"yes", true}};
    for (const auto& c : cases) {
        // Answers under the one expected name, so reading the setting from another variable would
        // look unset and fail the last two cases.
        const sys::Env env = [&c](std::string_view name) {
            return name == pellox::web::allow_private_upstreams_variable ? c.value : std::nullopt;
        };
        EXPECT_EQ(pellox::web::private_upstreams_allowed(env), c.allowed) << c.value.value_or("(unset)");
    }
}

}  // namespace
