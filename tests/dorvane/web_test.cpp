/*
 * Drives the web front with raw HTTP text against a running server, and checks the background
 * sweep against a test database. The fixture builds a store, the shared state and two routers,
 * joins them with build_router and starts the server, so a request passes through the same layers
 * as in use. Tests about configuration or the sweep skip the server and call those functions
 * directly. Database operations go through the store's run, which hands back a plain result, so
 * rows are in place before the next statement relies on them.
 */
#include "dorvane/web/app.hpp"
#include "dorvane/web/auth_mw.hpp"
#include "dorvane/web/sweep.hpp"

#include "dorvane/db/store.hpp"
#include "net/server/extract.hpp"
#include "net/server/server.hpp"
#include "store_fixture.hpp"
#include "support/raw_http.hpp"

#include <gtest/gtest.h>

namespace asio = boost::asio;
using net::server::Request;
using net::server::Response;

namespace {

// Members are destroyed in reverse order: the server first, then the state, and last the store
// whose pool and runtime both of them use. Keep the store declared first.
struct Frame {
    testing_store::Store store;
    std::shared_ptr<dorvane::web::AppState> state;
    std::unique_ptr<net::server::Server> server;

    Frame() {
        state.reset(new dorvane::web::AppState{
            *store.pool, store.runtime.pools(), dorvane::crypto::Crypto(dorvane::crypto::Key{}),
            dorvane::web::session::SessionSigner(dorvane::crypto::Key{}),
            dorvane::web::HttpConfig::make("127.0.0.1:0", store.url(), "https://front.test//", std::nullopt), nullptr});
        net::server::Router mcp;
        // Echoes the principal found in the request extensions. A body of "client:7" shows that
        // the bearer layer admitted the token and attached its client and account 7, while "none"
        // would mean a request got in without one.
        mcp.nest("/mcp", [](Request& request) -> asio::awaitable<Response> {
            const auto* who = request.extensions.get<dorvane::web::auth_mw::Principal>();
            co_return Response::text(200, who ? who->client_id + ":" + std::to_string(who->account_id) : "none");
        });
        // The layer covers this router alone, so /healthz and /limited answer without a token. It
        // has to be added before the router is moved into build_router.
        mcp.layer(dorvane::web::auth_mw::require_bearer(state));
        net::server::Router extra;
        extra.route("/limited", "POST", [](Request& request) -> asio::awaitable<Response> {
            // The form is read only so that the body gets consumed, and its result is dropped. The
            // reply written here is 200 whatever the form held.
            auto reading = net::server::read_form(request, {{"email"}, {"password"}});
            (void)co_await std::move(reading);
            co_return Response::text(200, "ran");
        });
        server = std::make_unique<net::server::Server>(store.runtime.executor(),
                                                       dorvane::web::build_router(state, std::move(mcp), std::move(extra)));
        // Port 0 lets the system pick a free port, which get() then reads back from the server, so
        // parallel runs don't collide.
        server->listen("127.0.0.1:0");
        server->start();
    }
    // Destroys the server while the state and the store still exist, whatever order the members
    // are declared in.
    ~Frame() { server.reset(); }
    support::RawReply get(const std::string& request) { return support::raw_exchange(server->port(), request); }
};

TEST(WebFrame, HealthzChallengeBodyLimitAndBearer) {
    Frame frame;
    // The query string takes no part in matching the route, but a trailing slash makes a different
    // path.
    const auto health = frame.get(support::raw_request("GET", "/healthz?probe=1"));
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.body, "ok");
    EXPECT_EQ(frame.get(support::raw_request("GET", "/healthz/")).status, 404u);

    // The base URL was configured with two trailing slashes, and neither may show up in the
    // address given here.
    const std::string challenge =
        "Bearer resource_metadata=\"https://front.test/.well-known/oauth-protected-resource\", "
        "scope=\"offline_access\", error=\"invalid_token\"";
    // No header, a blank token, another scheme and two tokens that are not stored all get the same
    // answer. "tok" is refused here only because its row is inserted further down, so this loop
    // must stay above that insert.
    for (const std::string header : {"", "Authorization: Bearer    \r\n", "Authorization: Basic abc\r\n",
                                      "Authorization: BEARER tok\r\n", "Authorization: Bearer unknown\r\n"}) {
        const auto refused = frame.get(support::raw_request("POST", "/mcp", header, "{}"));
        EXPECT_EQ(refused.status, 401u) << header;
        EXPECT_EQ(refused.count("WWW-Authenticate"), 1);
        EXPECT_EQ(refused.header("WWW-Authenticate"), challenge);
        EXPECT_EQ(refused.body, "Unauthorized");
    }
    // Browsers send no credentials with a preflight, so it has to be answered ahead of the bearer
    // check or cross-origin calls would fail.
    const auto preflight = frame.get(support::raw_request("OPTIONS", "/mcp", "Access-Control-Request-Method: POST\r\n"));
    EXPECT_EQ(preflight.status, 200u);

    const auto& pool = *frame.store.pool;
    const auto account = frame.store.run(dorvane::db::create_account(pool, "a@b.c", "h", false));
    frame.store.run(dorvane::db::insert_oauth_client(pool, "client", "[]", std::nullopt, std::nullopt, std::nullopt));
    // The row holds the SHA-256 of the token in hex while the request carries the token itself, so
    // the lookup has to hash what it receives.
    frame.store.run(dorvane::db::insert_access_token(pool, dorvane::crypto::sha256_hex("tok"), "client", account.id,
                                                     "offline_access", dorvane::db::now_unix() + 60));
    // The scheme matches in lower case, blanks around the token are dropped, and a path below /mcp
    // reaches the nested handler.
    const auto admitted = frame.get(support::raw_request("POST", "/mcp/x", "Authorization: bearer   tok  \r\n", "{}"));
    EXPECT_EQ(admitted.status, 200u);
    EXPECT_EQ(admitted.body, "client:" + std::to_string(account.id));

    // The body is 17 bytes of form text plus 5,242,880 of padding, which is over the limit for a
    // request.
    const auto big = frame.get(support::raw_request("POST", "/limited",
                                                    "Content-Type: application/x-www-form-urlencoded\r\n",
                                                    "email=a&password=" + std::string(5 * 1024 * 1024, 'x')));
    EXPECT_EQ(big.status, 413u);
}

TEST(WebFrame, ConfigUrlsAndAuthority) {
    // Trailing slashes are cut from the base once, so public_url can join with exactly one slash
    // whether or not the path brings its own.
    const auto config = dorvane::web::HttpConfig::make("b", "d", "https://h.test//", std::nullopt);
    EXPECT_EQ(config.public_base_url, "https://h.test");
    EXPECT_EQ(config.public_url("/instance"), "https://h.test/instance");
    EXPECT_EQ(config.public_url("instance"), "https://h.test/instance");
    // The host is lowercased and the path dropped. A port stays unless it is the scheme's default,
    // so 8443 is kept and 443 is not.
    EXPECT_EQ(dorvane::web::public_authority("https://H.test:8443/x"), "h.test:8443");
    EXPECT_EQ(dorvane::web::public_authority("https://h.test:443"), "h.test");
    EXPECT_EQ(dorvane::web::public_authority("not a url"), std::nullopt);
}

TEST(WebFrame, SweepRunsAtOnce) {
    testing_store::Store store;
    const auto& pool = *store.pool;
    const auto account = store.run(dorvane::db::create_account(pool, "s@x.io", "h", false));
    store.run(dorvane::db::insert_oauth_client(pool, "c", "[]", std::nullopt, std::nullopt, std::nullopt));
    // This token expired at Unix second 10, so the first pass of the sweep has to delete it.
    store.run(dorvane::db::insert_access_token(pool, "old", "c", account.id, std::nullopt, 10));
    // With an hour between passes, only a pass made at the start can finish within the wait below,
    // which sleeps at most 2000 times 5 ms, or 10 seconds.
    auto handle = dorvane::web::sweep::spawn_sweep_task(pool, std::chrono::seconds(3600));
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; ++i) {
        // Asking as of second 0 makes an expiry of 10 still valid, so the token can be missing
        // only because its row was deleted.
        gone = !store.run(dorvane::db::get_valid_access_token(pool, "old", 0)).has_value();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone);
    handle.abort();
}

// The sweep removes a client a day after it registered unless an account
// was asked to grant it a code.
TEST(WebFrame, SweepRemovesClientsNoAccountTookIntoUseADayOn) {
    testing_store::Store store;
    const auto& pool = *store.pool;
    const auto account = store.run(dorvane::db::create_account(pool, "s@x.io", "h", false));
    for (const char* id : {"stale", "granted", "fresh"}) {
        store.run(dorvane::db::insert_oauth_client(pool, id, "[]", std::nullopt, std::nullopt, std::nullopt));
    }
    // The code is what ties "granted" to an account. The other two clients have none.
    store.run(dorvane::db::insert_authorization_code(pool, "code", "granted", account.id, "r", std::nullopt,
                                                     std::nullopt, dorvane::db::now_unix() + 600));
    const auto day = dorvane::web::sweep::unclaimed_client_lifetime.count();
    // Backdates two of the clients to a minute past the lifetime, so with a day of 86400 seconds
    // they look 86460 seconds old. "fresh" keeps its real time.
    store.sql("UPDATE oauth_clients SET created_at = created_at - " + std::to_string(day + 60) +
              " WHERE client_id IN ('stale', 'granted')");
    const auto present = [&](const char* id) {
        return store.run(dorvane::db::get_oauth_client(pool, id)).has_value();
    };
    auto handle = dorvane::web::sweep::spawn_sweep_task(pool, std::chrono::seconds(3600));
    for (int i = 0; i < 2000 && present("stale"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    handle.abort();
    EXPECT_FALSE(present("stale"));
    // This client is as old as the stale one, so it can have survived only because of its code.
    EXPECT_TRUE(present("granted"));
    EXPECT_TRUE(present("fresh"));
}

}  // namespace
