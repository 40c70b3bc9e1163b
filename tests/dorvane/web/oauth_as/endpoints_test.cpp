// The OAuth endpoints over real HTTP on 127.0.0.1, with a store in a
// temporary folder.

#include "dorvane/web/app.hpp"
#include "dorvane/web/oauth_as/oauth.hpp"

#include "dorvane/crypto.hpp"
#include "dorvane/db/store.hpp"
#include "base/log/rate_limited.hpp"
#include "net/server/server.hpp"
#include "../front_fixture.hpp"
#include "support/captured_log.hpp"
#include "support/raw_http.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace {

using nlohmann::json;

// Sent unencoded in the exchange bodies, which its letters, digits and hyphens allow. Adding one
// character, as the negative tests do, is enough to break the match with the challenge.
const std::string pkce_verifier = "a-verifier-of-enough-length-for-pkce-0123456789";
// The S256 challenge of `pkce_verifier`.
constexpr std::string_view pkce_challenge = "Y4Wv82cYjmqgMp178d7uEBhC9cnshYHlqGvvVgsdBTU";
// The one callback that code() registers and stores with each code, so an exchange has to repeat
// it exactly.
const std::string client_redirect = "http://127.0.0.1:5555/callback";

// A front for the client-facing endpoints. The default base ends in two slashes so that the
// metadata test sees them trimmed. `adjust` reaches the state before the router is built, which is
// how tests set the client limit and the trusted proxies.
struct EndpointsFront : testing_front::FrontServer {
    explicit EndpointsFront(std::string base = "https://front.test/base//",
                            dorvane::web::RateLimit::Settings registrations = {},
                            const std::function<void(dorvane::web::AppState&)>& adjust = {})
        : FrontServer(std::move(base), std::nullopt, std::make_shared<testing_front::NoUpstream>(), registrations,
                      std::nullopt, adjust) {}

    // Hides the base class's post, whose second argument is the body and third the cookie; here
    // they are the content type and the body. Both take string views, so a call in the wrong order
    // still compiles.
    support::RawReply post(std::string_view path, std::string_view type, std::string_view body,
                           std::string_view extra = "") {
        // `extra` is pasted in as it stands, so it must consist of whole header lines, each with
        // its own CRLF.
        const std::string headers = fmt::format("Content-Type: {}\r\n{}", type, extra);
        return support::raw_exchange(server->port(), support::raw_request("POST", path, headers, body));
    }
    support::RawReply token(std::string_view body) {
        return post("/token", "application/x-www-form-urlencoded", body);
    }
    support::RawReply get(std::string_view path) {
        return support::raw_exchange(server->port(), support::raw_request("GET", path, ""));
    }
    // The e-mail is fixed, so a test creates one account per front and shares it between its
    // grants.
    std::int64_t account() {
        return store.run(dorvane::db::create_account(*store.pool, "user@front.test", "x", false)).id;
    }
    /// A fresh code for `account`, stored as the authorization endpoint does.
    std::string code(std::int64_t account, std::string client, std::int64_t expires_in = 600) {
        // The caller gets the plain code while the store gets its hash, as an exchange needs the
        // first and a lookup the second.
        const std::string text = dorvane::crypto::generate_token();
        // Registers the client along with the code, so codes made on one front each name a
        // different client.
        store.run(dorvane::db::insert_oauth_client(*store.pool, client, json::array({client_redirect}).dump(), std::nullopt,
                                                   std::nullopt, std::nullopt));
        // No scope is stored with the code. A negative `expires_in` gives a code that has already
        // expired: -1 puts its end one second into the past.
        store.run(dorvane::db::insert_authorization_code(
            *store.pool, dorvane::crypto::sha256_hex(text), client, account, client_redirect,
            std::string(pkce_challenge), std::nullopt, dorvane::db::now_unix() + expires_in));
        return text;
    }
    // The defaults redeem a code from code() for client-a, so a test can spoil one value at a
    // time. The values are pasted in unencoded, which works because none of them contains "&",
    // "=", "+" or "%".
    std::string exchange_body(const std::string& code, std::string client = "client-a",
                              std::string redirect_uri = client_redirect, std::string code_verifier = pkce_verifier) {
        return fmt::format("grant_type=authorization_code&code={}&client_id={}&redirect_uri={}&code_verifier={}",
                           code, client, redirect_uri, code_verifier);
    }
};

// Compares the whole body as text, so an additional member or a different order would fail too. It
// covers the 400 answers; refusals with 429 and failures with 500 have their own checks.
void expect_oauth_error(const support::RawReply& reply, std::string_view error, std::string_view description) {
    EXPECT_EQ(reply.status, 400u) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body, json({{"error", error}, {"error_description", description}}).dump());
}

TEST(OAuthMetadata, DocumentsUseTheTrimmedBaseInOrder) {
    EndpointsFront front;
    auto resource = front.get("/.well-known/oauth-protected-resource");
    EXPECT_EQ(resource.status, 200u);
    EXPECT_EQ(resource.header("Content-Type"), "application/json");
    EXPECT_EQ(resource.body,
              R"({"resource":"https://front.test/base","authorization_servers":["https://front.test/base"],)"
              R"("bearer_methods_supported":["header"],"scopes_supported":["offline_access"]})");
    auto server = front.get("/.well-known/oauth-authorization-server");
    // The endpoints are the trimmed base plus one path each, so no double slash may appear in
    // them.
    EXPECT_EQ(server.body,
              R"({"issuer":"https://front.test/base","authorization_endpoint":"https://front.test/base/authorize",)"
              R"("token_endpoint":"https://front.test/base/token","registration_endpoint":"https://front.test/base/register",)"
              R"("response_types_supported":["code"],"grant_types_supported":["authorization_code","refresh_token"],)"
              R"("code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["none","client_secret_basic"],)"
              R"("scopes_supported":["offline_access"]})");
}

TEST(OAuthRedirects, RuleAdmitsOnlyBuiltInCallbacksAndLoopbackHttp) {
    using dorvane::web::oauth_as::is_allowed_redirect;
    const std::pair<std::string_view, bool> cases[] = {
        {"https://claude.ai/api/mcp/auth_callback", true},
        {"https://claude.com/api/mcp/auth_callback", true},
        {"https://claude.ai/api/mcp/auth_callback/", false},
        {"https://claude.ai/api/mcp/auth_callback?x=1", false},
        {"http://localhost:33418/cb", true},
        {"http://LOCALHOST/cb", true},
        {"http://127.0.0.1/", true},
        {"http://[::1]:8080/x?y#z", true},
        {"http://user@localhost/", true},
        {"https://localhost/cb", false},
        {"http://localhost.evil.test/cb", false},
        {"http://127.0.0.2/cb", false},
        {"http://example.test/cb", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& [uri, allowed] : cases) {
        EXPECT_EQ(is_allowed_redirect(uri), allowed) << uri;
    }
    using dorvane::web::oauth_as::client_registered_redirect;
    // The list is the JSON text from the client's row, and a callback has to equal one of its
    // entries, down to the final slash. Text that is not JSON answers false and does not throw.
    EXPECT_TRUE(client_registered_redirect(R"(["http://localhost/a","http://localhost/b"])", "http://localhost/b"));
    EXPECT_FALSE(client_registered_redirect(R"(["http://localhost/a"])", "http://localhost/a/"));
    EXPECT_FALSE(client_registered_redirect("{not json", "http://localhost/a"));
}

TEST(OAuthRegister, AnswersAPublicClientAndRefusesBadLists) {
    EndpointsFront front;
    auto ok = front.post("/register", "application/json",
                         R"({"redirect_uris":["http://localhost/cb","http://localhost/cb"],"grant_types":["x"]})");
    ASSERT_EQ(ok.status, 201u) << ok.body;
    const auto body = json::parse(ok.body);
    const std::string id = body["client_id"];
    EXPECT_EQ(id.size(), 43u);
    // An ordered parse keeps the members in the order written here, so the comparison covers order
    // too. The callback sent twice stays twice, and the grant types are the server's own, not the
    // "x" that was asked for.
    EXPECT_EQ(ok.body, nlohmann::ordered_json::parse(R"({"client_id":")" + id +
                                   R"(","redirect_uris":["http://localhost/cb","http://localhost/cb"],"client_name":null,)"
                                   R"("token_endpoint_auth_method":"none","grant_types":["authorization_code","refresh_token"],)"
                                   R"("response_types":["code"]})").dump());
    const auto stored = front.store.run(dorvane::db::get_oauth_client(*front.store.pool, id));
    ASSERT_TRUE(stored);
    // Kept as JSON text, in the form client_registered_redirect takes.
    EXPECT_EQ(stored->redirect_uris, R"(["http://localhost/cb","http://localhost/cb"])");

    // A missing list is an OAuth error with 400, whereas a null list, as further down, does not
    // fit the expected type and gets 422.
    expect_oauth_error(front.post("/register", "application/json", "{}"), "invalid_redirect_uri",
                       "at least one redirect_uri is required");
    // One callback that is not allowed refuses the whole request, even between two good ones; the
    // list is not filtered.
    expect_oauth_error(
        front.post("/register", "application/json",
                   R"({"redirect_uris":["http://localhost/a","https://evil.test/cb","http://localhost/b"]})"),
        "invalid_redirect_uri", "redirect_uri is not an allowed callback (Claude callback or loopback)");
    EXPECT_EQ(front.post("/register", "text/plain", "{}").status, 415u);
    EXPECT_EQ(front.post("/register", "application/json", R"({"redirect_uris":null})").status, 422u);
}

TEST(OAuthRegister, OneRegistrationIsBounded) {
    EndpointsFront front;
    const auto uris = [](std::size_t count, std::size_t bytes = 20) {
        json list = json::array();
        for (std::size_t i = 0; i < count; ++i) {
            const std::string base = "http://localhost/" + std::to_string(i) + "/";
            list.push_back(base + std::string(bytes - base.size(), 'p'));
        }
        return list;
    };
    // Adds a good list to the fields under test, so that a refusal is due to those fields. With {}
    // the value starts as null and the assignment turns it into an object.
    const auto with = [&](json extra, std::size_t count = 1, std::size_t bytes = 20) {
        extra["redirect_uris"] = uris(count, bytes);
        return extra.dump();
    };
    // Two bytes for each character in UTF-8: 512 bytes but 256 characters. It is accepted as a
    // name further down, which shows that the bound on names counts characters.
    std::string e_acute_256;
    for (int i = 0; i < 256; ++i) e_acute_256 += "\u00e9";
    // Each row passes one bound by the least that shows it, apart from the first: its name is far
    // over 256 characters too, yet the answer is about the size of the request, which is therefore
    // checked first.
    const struct {
        std::string body;
        std::string error;
        std::string description;
    } refused[] = {
        {with({{"client_name", std::string(65 * 1024, 'n')}}), "invalid_client_metadata",
         "the registration request is larger than 65536 bytes"},
        {with({}, 9), "invalid_redirect_uri", "at most 8 redirect_uris may be registered"},
        {with({}, 1, 513), "invalid_redirect_uri", "a redirect_uri is longer than 512 bytes"},
        {with({{"client_name", std::string(257, 'n')}}), "invalid_client_metadata",
         "client_name is longer than 256 characters"},
        {with({{"client_name", e_acute_256 + "x"}}), "invalid_client_metadata",
         "client_name is longer than 256 characters"},
        {with({{"client_uri", std::string(257, 'u')}}), "invalid_client_metadata",
         "client_uri is longer than 256 characters"},
        {with({{"contacts", json::array({"a@b.test", std::string(300, 'c')})}}), "invalid_client_metadata",
         "contacts is longer than 256 characters"},
    };
    for (const auto& c : refused) {
        const auto reply = front.post("/register", "application/json", c.body);
        expect_oauth_error(reply, c.error, c.description);
        EXPECT_EQ(reply.header("Cache-Control"), "no-store");
    }
    const auto count = [&] { return front.store.scalar("SELECT COUNT(*) AS n FROM oauth_clients"); };
    // None of the refused requests may leave a row behind.
    EXPECT_EQ(count(), 0);
    // At the bounds themselves.
    const auto fits = front.post("/register", "application/json",
                                 with({{"client_name", e_acute_256}, {"client_uri", std::string(256, 'u')}}, 8, 512));
    // Eight callbacks of 512 bytes with a name and a URI of 256 characters: the bounds are
    // inclusive, even when all are reached together.
    EXPECT_EQ(fits.status, 201u) << fits.body;
    EXPECT_EQ(fits.header("Cache-Control"), "no-store");
    EXPECT_EQ(count(), 1);
}

// One request of a scripted sequence with the answer it must get. The defaults describe a plain
// registration that succeeds, so a row spells out what differs.
struct RegistrationStep {
    // Seconds on the bounds' clock, which stands still between steps. The sequences give them in
    // rising order.
    std::int64_t at;
    /// The X-Forwarded-For the proxy on this host sends; none: the peer, 127.0.0.1.
    std::string forwarded_for;
    unsigned status;
    // Empty when the reply is to have no such header.
    std::string retry_after = "";
    /// Another body than a good one.
    std::string body = R"({"redirect_uris":["http://localhost:1/cb"]})";
};

// Each step's registration at its time on the bounds' clock: the status,
// Retry-After, the body of a refusal, and a row stored for each 201 alone.
void expect_registrations(dorvane::web::RateLimit::Settings settings, const std::vector<RegistrationStep>& steps,
                          std::string_view description) {
    // One front serves the whole sequence, so each step meets the allowance that the earlier ones
    // left.
    EndpointsFront front("https://front.test", settings);
    std::int64_t stored = 0;
    for (const auto& step : steps) {
        // The clock is set before the request, as the bound is judged when the request comes in.
        front.steady->store(step.at);
        // An empty entry sends no header at all, which is not the same as sending an empty one.
        const std::string extra = step.forwarded_for.empty() ? "" : "X-Forwarded-For: " + step.forwarded_for + "\r\n";
        const auto reply = front.post("/register", "application/json", step.body, extra);
        const std::string label = fmt::format("at {} from {}", step.at, step.forwarded_for);
        EXPECT_EQ(reply.status, step.status) << label << ": " << reply.body;
        EXPECT_EQ(reply.header("Retry-After"), step.retry_after) << label;
        EXPECT_EQ(reply.header("Cache-Control"), "no-store") << label;
        if (step.status == 429) {
            EXPECT_EQ(reply.header("Content-Type"), "application/json") << label;
            EXPECT_EQ(reply.body, json({{"error", "temporarily_unavailable"}, {"error_description", description}}).dump())
                << label;
        }
        if (step.status == 201) ++stored;
        // Checked after each step, so a refused request that stored a client would be caught at
        // the step that did it.
        EXPECT_EQ(front.store.scalar("SELECT COUNT(*) AS n FROM oauth_clients"), stored) << label;
    }
}

TEST(OAuthRegister, AnAddressMakesItsHourlyRegistrationsAndIsRefusedFromTheHeadPastThem) {
    // Two an hour: one every 1,800 s.
    const std::string not_json = "{not json";
    expect_registrations({.per_address_per_hour = 2}, {
        {0, "", 201},
        {0, "", 400, "", not_json},
        // Refused from its head: the body is never read.
        {0, "", 429, "1800", not_json},
        // The proxy's last entry names the client; those before it are the client's own word.
        {0, "127.0.0.1, 198.51.100.7", 201},
        {0, "198.51.100.7", 201},
        {0, "198.51.100.7", 429, "1800"},
        {0, "::ffff:198.51.100.7", 429, "1800"},
        {900, "", 429, "900"},
        {1800, "", 201},
        {1800, "", 429, "1800"},
        // An IPv6 client's /64 is one address.
        {1800, "2001:db8:1:2::1", 201},
        {1800, "2001:db8:1:2:ffff::9", 201},
        {1800, "2001:db8:1:2::3", 429, "1800"},
        {1800, "2001:db8:1:3::3", 201},
        // Not an address: the peer's bucket.
        {1800, "unknown", 429, "1800"},
    }, "too many client registrations from this address; try again later");
}

TEST(OAuthRegister, ManyAddressesNeverShutRegistrationAndTheStoreKeepsTheNewestClientsNeverGranted) {
    // 17 addresses registering 6 clients each: every registration is taken,
    // and the store keeps the 5 newest never granted a code, and every one granted.
    EndpointsFront front("https://front.test", {.per_address_per_hour = 6},
                         [](dorvane::web::AppState& state) { state.max_unclaimed_clients = 5; });
    // Writes out what earlier tests left in the log limiter, which would otherwise be counted
    // among this test's removals.
    base::log::report_held_back(base::log::Held::all);
    const support::CapturedLog log("dorvane::web::oauth_as=warn");
    const auto account = front.account();
    // Stores the client "granted" together with a code for it. It is the oldest client in the
    // store, so if age alone decided it would be the first to go.
    front.code(account, "granted");
    std::vector<std::string> registered;
    // The bounds' clock does not move, so the six rounds give each address exactly its allowance
    // of six: 102 registrations, none of them refused.
    for (int round = 0; round < 6; ++round) {
        for (int address = 1; address <= 17; ++address) {
            const auto reply = front.post("/register", "application/json", R"({"redirect_uris":["http://localhost:1/cb"]})",
                                          fmt::format("X-Forwarded-For: 198.51.100.{}\r\n", address));
            ASSERT_EQ(reply.status, 201u) << reply.body;
            registered.push_back(json::parse(reply.body)["client_id"]);
        }
    }
    // A newcomer's connector from another address is taken too.
    const auto newcomer = front.post("/register", "application/json", R"({"redirect_uris":["http://localhost:1/cb"]})",
                                     "X-Forwarded-For: 203.0.113.9\r\n");
    ASSERT_EQ(newcomer.status, 201u) << newcomer.body;
    registered.push_back(json::parse(newcomer.body)["client_id"]);

    // Asks for each id in the order of registration, so the survivors can be compared with the
    // tail of the list directly.
    std::vector<std::string> kept;
    for (const auto& id : registered) {
        if (front.store.scalar(fmt::format("SELECT COUNT(*) AS n FROM oauth_clients WHERE client_id = '{}'", id)) == 1) {
            kept.push_back(id);
        }
    }
    // The newcomer and the four before it, from addresses 14 to 17 of the last round.
    EXPECT_EQ(kept, std::vector<std::string>(registered.end() - 5, registered.end()));
    EXPECT_EQ(front.store.scalar("SELECT COUNT(*) AS n FROM oauth_clients WHERE client_id = 'granted'"), 1);
    // Every client removed is in the log, the flood's as a count.
    base::log::report_held_back(base::log::Held::all);
    std::uint64_t removed = 0;
    for (const auto& event : log.events()) {
        EXPECT_EQ(event["fields"]["message"],
                  "removed the oldest oauth client that no account took into use: the store keeps a bounded number");
        // A line without `not_logged` stands for one removal; a summary line carries the number it
        // stands for.
        removed += event["fields"].value("not_logged", std::uint64_t{1});
    }
    // 103 registrations less the 5 kept make 98 removals. The granted client is in neither number.
    EXPECT_EQ(removed, registered.size() - 5);
    // The 98 removals have to share a handful of lines, or a flood of registrations would become a
    // flood in the log.
    EXPECT_LT(log.events().size(), 4u);
}

TEST(OAuthRegister, XForwardedForNamesTheClientOnlyFromTrustedProxies) {
    // One registration an hour from each address: the second from the same
    // address, as the front reads it, is refused. The peer is 127.0.0.1.
    const auto blocks = [](std::vector<const char*> written) {
        dorvane::web::TrustedProxies proxies;
        // Dereferenced without a check, so each block written in the table has to parse.
        for (const char* text : written) proxies.push_back(*net::parse_ip_block(text));
        return proxies;
    };
    // `first` and `second` are the headers of two registrations. A second status of 201 means the
    // front saw two clients, 429 that it saw the same one twice.
    const struct Case {
        const char* what;
        dorvane::web::TrustedProxies trusted;
        std::string first;
        std::string second;
        unsigned second_status;
    } cases[] = {
        {"loopback, by default", dorvane::web::loopback_proxies(), "198.51.100.1", "198.51.100.2", 201},
        {"none trusted: the peer alone", {}, "198.51.100.1", "198.51.100.2", 429},
        {"another proxy only", blocks({"10.0.0.0/8"}), "198.51.100.1", "198.51.100.2", 429},
        // Past the trusted hops, the right-most address that none of ours wrote.
        {"two hops", blocks({"127.0.0.1", "192.0.2.0/24"}), "203.0.113.1, 198.51.100.1, 192.0.2.7",
         "203.0.113.1, 198.51.100.2, 192.0.2.8", 201},
        {"a forged entry left of the client", blocks({"127.0.0.1", "192.0.2.0/24"}),
         "203.0.113.1, 198.51.100.1, 192.0.2.7", "203.0.113.2, 198.51.100.1, 192.0.2.7", 429},
        {"an IPv6 block", blocks({"::1", "127.0.0.0/8", "fd00::/8"}), "2001:db8:1::1, fd00::5", "2001:db8:2::1, fd12::9",
         201},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh front for each row, as the allowance of one would otherwise already be spent by
        // the row before.
        EndpointsFront front("https://front.test", {.per_address_per_hour = 1},
                             [&](dorvane::web::AppState& state) { state.config.trusted_proxies = c.trusted; });
        const auto from = [&](const std::string& forwarded) {
            return front.post("/register", "application/json", R"({"redirect_uris":["http://localhost:1/cb"]})",
                              "X-Forwarded-For: " + forwarded + "\r\n").status;
        };
        EXPECT_EQ(from(c.first), 201u);
        EXPECT_EQ(from(c.second), c.second_status);
    }
}

TEST(OAuthRegister, RefusalsAreLoggedAtMostOnceASecondAndCounted) {
    EndpointsFront front("https://front.test", {.per_address_per_hour = 1});
    // What earlier tests' refusals held back goes before the capture.
    base::log::report_held_back(base::log::Held::all);
    const support::CapturedLog log("dorvane::web::oauth_as=warn");
    const std::string good = R"({"redirect_uris":["http://localhost:1/cb"]})";
    // With an allowance of one, three requests give one success and two refusals.
    const auto statuses = [&] {
        std::vector<unsigned> out;
        for (int i = 0; i < 3; ++i) out.push_back(front.post("/register", "application/json", good).status);
        return out;
    };
    EXPECT_EQ(statuses(), (std::vector<unsigned>{201, 429, 429}));
    // An hour later on the bounds' clock the allowance is back. The log's limit does not follow
    // this clock, so the refusals of both rounds fall into the same real second or close to it.
    front.steady->store(3600);
    EXPECT_EQ(statuses(), (std::vector<unsigned>{201, 429, 429}));
    base::log::report_held_back(base::log::Held::all);
    // Four refusals within a second: a line at once (or the count, when
    // the kind wrote one less than a second ago) and the count at the end.
    const auto events = log.events();
    EXPECT_LE(events.size(), 2u);
    std::uint64_t refusals = 0;
    for (const auto& event : events) {
        EXPECT_EQ(event["fields"]["message"],
                  "refusing a client registration with 429: its address is at its hourly bound");
        refusals += event["fields"].value("not_logged", std::uint64_t{1});
    }
    // Two refusals in each round. The sum holds whether they were written one by one or as a
    // count.
    EXPECT_EQ(refusals, 4u);
}

TEST(OAuthToken, CodeExchangeRefreshAndRotation) {
    EndpointsFront front;
    const auto account = front.account();
    auto reply = front.token(front.exchange_body(front.code(account, "client-a")));
    ASSERT_EQ(reply.status, 200u) << reply.body;
    auto pair = json::parse(reply.body);
    EXPECT_EQ(pair["token_type"], "Bearer");
    EXPECT_EQ(pair["expires_in"], 3600);
    EXPECT_EQ(pair["scope"], "offline_access");
    EXPECT_EQ(pair["access_token"].get<std::string>().size(), 43u);
    EXPECT_NE(pair["access_token"], pair["refresh_token"]);
    // The object opens with access_token right after the brace. Parsing would not show the order,
    // so the raw text is searched.
    EXPECT_EQ(reply.body.find("\"access_token\""), 1u);
    const std::string old_access = pair["access_token"];
    const std::string old_refresh = pair["refresh_token"];

    // Refused for the wrong client, but not spent: the rotation that follows uses the same token
    // and succeeds.
    expect_oauth_error(front.token("grant_type=refresh_token&refresh_token=" + old_refresh + "&client_id=client-b"),
                       "invalid_grant", "refresh token was issued to a different client");
    auto rotated = front.token("grant_type=refresh_token&refresh_token=" + old_refresh + "&client_id=client-a");
    ASSERT_EQ(rotated.status, 200u) << rotated.body;
    EXPECT_EQ(json::parse(rotated.body)["scope"], "offline_access");
    // A replayed refresh token is refused; the old access token stays valid.
    expect_oauth_error(front.token("grant_type=refresh_token&refresh_token=" + old_refresh + "&client_id=client-a"),
                       "invalid_grant", "refresh token is invalid, expired, or revoked");
    // Rotation replaces the refresh token alone; access tokens already handed out run until they
    // expire.
    EXPECT_TRUE(front.store.run(dorvane::db::get_valid_access_token(
        *front.store.pool, dorvane::crypto::sha256_hex(old_access), dorvane::db::now_unix())));
}

// A rotation leaves one refresh row per grant however often it runs; every
// token it replaced is refused as before, and the sweep removes what a
// revocation leaves.
TEST(OAuthToken, RotationsKeepOneRefreshRowAndRefuseEveryReplay) {
    EndpointsFront front;
    const auto account = front.account();
    const auto rows = [&] { return front.store.scalar("SELECT COUNT(*) AS n FROM refresh_tokens"); };
    const auto refresh = [&](const std::string& token) {
        return front.token("grant_type=refresh_token&refresh_token=" + token + "&client_id=client-a");
    };
    auto reply = front.token(front.exchange_body(front.code(account, "client-a")));
    ASSERT_EQ(reply.status, 200u) << reply.body;
    std::vector<std::string> replaced;
    std::string current = json::parse(reply.body)["refresh_token"];
    for (int rotation = 0; rotation < 50; ++rotation) {
        const auto rotated = refresh(current);
        ASSERT_EQ(rotated.status, 200u) << rotated.body;
        // std::exchange puts the new token into `current` and returns the old one, so `replaced`
        // collects them in the order they were used.
        replaced.push_back(std::exchange(current, json::parse(rotated.body)["refresh_token"].get<std::string>()));
        EXPECT_EQ(rows(), 1);
    }
    // The first and the latest of the fifty: a token is refused however long ago it was replaced.
    for (const auto& token : {replaced.front(), replaced.back()}) {
        expect_oauth_error(refresh(token), "invalid_grant", "refresh token is invalid, expired, or revoked");
    }
    // A replay of a replaced token adds no row and takes none away.
    EXPECT_EQ(rows(), 1);

    // Revoked, not rotated: kept until the sweep, which removes it.
    front.store.run(dorvane::db::force_logout_account(*front.store.pool, account));
    expect_oauth_error(refresh(current), "invalid_grant", "refresh token is invalid, expired, or revoked");
    EXPECT_EQ(rows(), 1);
    // At least one, since the count returned may include other rows; the check below settles that
    // the refresh row is gone.
    EXPECT_GE(front.store.run(dorvane::db::sweep_expired(*front.store.pool, dorvane::db::now_unix())), 1);
    EXPECT_EQ(rows(), 0);
    // The answer is the same with the row marked revoked and with no row at all, so a client sees
    // no difference once the sweep has run.
    expect_oauth_error(refresh(current), "invalid_grant", "refresh token is invalid, expired, or revoked");
}

TEST(OAuthToken, AFailedIssueLosesNoCredential) {
    EndpointsFront front;
    const auto account = front.account();
    const auto count = [&](const std::string& table) { return front.store.scalar("SELECT COUNT(*) AS n FROM " + table); };
    // Makes each insert into the table fail inside the database. The trigger's name is fixed, so
    // it has to be dropped before the next one is created.
    const auto failing = [&](const std::string& table) {
        front.store.sql("CREATE TRIGGER full_disk BEFORE INSERT ON " + table +
                        " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    };
    const auto code = front.code(account, "client-a");
    // Fails the insert of one token and then of the other. Both must leave the same state: the
    // code unspent and no access token, even where one of the two had already been written.
    for (const std::string table : {"access_tokens", "refresh_tokens"}) {
        failing(table);
        EXPECT_EQ(front.token(front.exchange_body(code)).status, 500u) << table;
        front.store.sql("DROP TRIGGER full_disk");
        EXPECT_FALSE(front.store.run(dorvane::db::get_authorization_code(*front.store.pool, dorvane::crypto::sha256_hex(code)))->used);
        EXPECT_EQ(count("access_tokens"), 0) << table;
    }
    // The same code that met two failures is redeemed here, so a client may simply try again after
    // a 500.
    const auto issued = front.token(front.exchange_body(code));
    ASSERT_EQ(issued.status, 200u) << issued.body;
    const std::string refresh = json::parse(issued.body)["refresh_token"];
    const std::string rotate = "grant_type=refresh_token&refresh_token=" + refresh + "&client_id=client-a";
    // The same for a rotation: after each failure one token of each kind remains, the pair that
    // was issued before.
    for (const std::string table : {"access_tokens", "refresh_tokens"}) {
        failing(table);
        const auto failed = front.token(rotate);
        EXPECT_EQ(failed.status, 500u) << table;
        EXPECT_EQ(failed.header("Cache-Control"), "no-store");
        front.store.sql("DROP TRIGGER full_disk");
        EXPECT_EQ(count("access_tokens"), 1) << table;
        EXPECT_EQ(count("refresh_tokens"), 1) << table;
    }
    // The old refresh token still rotates, so the failed attempts did not spend it.
    EXPECT_EQ(front.token(rotate).status, 200u);
}

TEST(OAuthToken, AReplayedCodeRevokesEveryTokenOfItsGrant) {
    EndpointsFront front;
    const auto account = front.account();
    const auto valid_access = [&](const json& pair) {
        return front.store
            .run(dorvane::db::get_valid_access_token(*front.store.pool, dorvane::crypto::sha256_hex(pair["access_token"].get<std::string>()),
                                                     dorvane::db::now_unix()))
            .has_value();
    };
    const auto refresh = [&](const json& pair, const std::string& client) {
        return front.token("grant_type=refresh_token&refresh_token=" + pair["refresh_token"].get<std::string>() +
                           "&client_id=" + client);
    };
    const auto code = front.code(account, "client-a");
    const json first = json::parse(front.token(front.exchange_body(code)).body);
    const auto rotated_reply = refresh(first, "client-a");
    ASSERT_EQ(rotated_reply.status, 200u);
    // A second pair from the same grant, so that the replay can be seen to reach past the tokens
    // the code itself produced.
    const json rotated = json::parse(rotated_reply.body);
    const json other = json::parse(front.token(front.exchange_body(front.code(account, "client-b"), "client-b")).body);
    // All three work before the replay; otherwise the checks after it could pass for tokens that
    // were never valid.
    ASSERT_TRUE(valid_access(first) && valid_access(rotated) && valid_access(other));

    // The replay gets the ordinary answer for a spent code. The revocation happens alongside and
    // is seen only in the tokens.
    expect_oauth_error(front.token(front.exchange_body(code)), "invalid_grant",
                       "authorization code is expired or already used");
    EXPECT_FALSE(valid_access(first));
    EXPECT_FALSE(valid_access(rotated));
    expect_oauth_error(refresh(rotated, "client-a"), "invalid_grant", "refresh token is invalid, expired, or revoked");
    // Another grant of the same account is left alone.
    EXPECT_TRUE(valid_access(other));
    EXPECT_EQ(refresh(other, "client-b").status, 200u);
}

TEST(OAuthToken, NegativeSuite) {
    EndpointsFront front;
    const auto account = front.account();
    expect_oauth_error(front.token("code=x"), "invalid_request", "missing grant_type");
    // Grant types are compared with their case, and the description repeats the one that was sent.
    expect_oauth_error(front.token("grant_type=Authorization_Code"), "unsupported_grant_type",
                       "unsupported grant_type: Authorization_Code");
    // The redirect_uri is the one left out; the description names the four together, whichever is
    // missing.
    expect_oauth_error(front.token("grant_type=authorization_code&code=x&client_id=c&code_verifier=v"),
                       "invalid_request", "code, client_id, code_verifier, and redirect_uri are required");
    expect_oauth_error(front.token("grant_type=refresh_token&refresh_token=x"), "invalid_request",
                       "refresh_token and client_id are required");
    expect_oauth_error(front.token(front.exchange_body("no-such-code")), "invalid_grant",
                       "authorization code not found");

    // One code serves the next three refusals, each with a single wrong value, and must come
    // through them unspent.
    const auto code = front.code(account, "client-a");
    expect_oauth_error(front.token(front.exchange_body(code, "client-b")), "invalid_grant",
                       "authorization code was issued to a different client");
    expect_oauth_error(front.token(front.exchange_body(code, "client-a", client_redirect + "/")), "invalid_grant",
                       "redirect_uri does not match the authorization request");
    expect_oauth_error(front.token(front.exchange_body(code, "client-a", client_redirect, pkce_verifier + "x")), "invalid_grant",
                       "PKCE verification failed");
    // Refused attempts leave the code redeemable once.
    EXPECT_EQ(front.token(front.exchange_body(code)).status, 200u);
    expect_oauth_error(front.token(front.exchange_body(code)), "invalid_grant",
                       "authorization code is expired or already used");

    // An expired code gets the same words as a used one, so the answer does not tell the two
    // apart.
    expect_oauth_error(front.token(front.exchange_body(front.code(account, "client-c", -1), "client-c")),
                       "invalid_grant", "authorization code is expired or already used");

    EXPECT_EQ(front.post("/token", "application/json", "{}").status, 415u);
    // A repeated field in the form is 422 here, while in the query of /authorize it is 400.
    EXPECT_EQ(front.token("grant_type=a&grant_type=b").status, 422u);
}

TEST(OAuthToken, InactiveAccountGetsNoTokens) {
    EndpointsFront front;
    const auto account = front.account();
    auto reply = front.token(front.exchange_body(front.code(account, "client-a")));
    ASSERT_EQ(reply.status, 200u);
    const std::string refresh = json::parse(reply.body)["refresh_token"];
    // Made before the ban and not yet redeemed, so both ways to new tokens are tried: a code and a
    // refresh token.
    const auto code = front.code(account, "client-b");
    // Sets the status directly and not through the admin's ban, which spends open codes. The code
    // stays good, so it is the account check that refuses it.
    front.store.run(dorvane::db::set_account_status(*front.store.pool, account, "banned"));
    expect_oauth_error(front.token(front.exchange_body(code, "client-b")), "invalid_grant", "account is not active");
    expect_oauth_error(front.token("grant_type=refresh_token&refresh_token=" + refresh + "&client_id=client-a"),
                       "invalid_grant", "account is not active");
}

// A step that fails is answered 500 in plain text, and logged once with the
// step as its message and the cause's chain as `error`.
TEST(OAuthEndpoints, AFailedStepIsAnsweredInPlainTextAndLogged) {
    using testing_store::refused_by_trigger;
    using testing_store::refusing_trigger;
    // Each row breaks one table, by a trigger that refuses inserts or by dropping it, and names
    // the log entry expected. `error` is the whole chain, from the database call down to the
    // database's own message.
    const struct {
        std::string setup;  // makes the step fail
        std::string path;   // GET when there is no body type
        std::string type;
        std::string body;   // "{code}" is a fresh authorization code's exchange
        std::string step;
        std::string error;
    } cases[] = {
        {refusing_trigger("INSERT ON oauth_clients"), "/register", "application/json",
         R"({"redirect_uris":["http://localhost/cb"]})", "registering client",
         "inserting oauth client: " + refused_by_trigger},
        {refusing_trigger("INSERT ON access_tokens"), "/token", "application/x-www-form-urlencoded", "{code}",
         "issuing tokens for authorization code", "inserting access token: " + refused_by_trigger},
        {"DROP TABLE refresh_tokens", "/token", "application/x-www-form-urlencoded",
         "grant_type=refresh_token&refresh_token=r&client_id=client-a", "loading refresh token",
         "fetching valid refresh token: error returned from database: (code: 1) no such table: refresh_tokens"},
        {"DROP TABLE authorization_codes; DROP TABLE access_tokens; DROP TABLE refresh_tokens; DROP TABLE oauth_clients",
         "/authorize?client_id=c&redirect_uri=" + client_redirect, "", "", "loading client",
         "fetching oauth client: error returned from database: (code: 1) no such table: oauth_clients"},
    };
    for (const auto& c : cases) {
        // A new front for each row, since the setup leaves the store damaged.
        EndpointsFront front;
        // The code is made before the setup runs, because code() writes to the store as well and
        // could be stopped by the damage meant for the request.
        const std::string body = c.body == "{code}" ? front.exchange_body(front.code(front.account(), "client-a")) : c.body;
        front.store.sql(c.setup);
        const support::CapturedLog log("dorvane::web::oauth_as=error");
        const auto reply = c.type.empty() ? front.get(c.path) : front.post(c.path, c.type, body);
        EXPECT_EQ(reply.status, 500u) << c.path;
        EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8") << c.path;
        // The cause stays out of the reply and goes to the log, where the checks below look for
        // it.
        EXPECT_EQ(reply.body, "Internal Server Error") << c.path;
        const auto events = log.events();
        // Asserted, as the lines below read the first event. Exactly one also means that a failure
        // is not logged again on its way up.
        ASSERT_EQ(events.size(), 1u) << c.path;
        EXPECT_EQ(events[0]["level"], "ERROR");
        EXPECT_EQ(events[0]["fields"], (json{{"message", c.step}, {"error", c.error}})) << c.path;
    }
}

}  // namespace
