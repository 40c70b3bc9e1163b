// The hosted MCP endpoint over real HTTP on a real store: the bearer gate
// before the transport, the allowed hosts of the public URL, one server
// object per session acting for the token's account, and sessions bound to
// the account that opened them.

#include "pellox/web/router.hpp"
#include "pellox/shutdown.hpp"
#include "pellox/web/run.hpp"

#include "dorvane/crypto.hpp"
#include "pellox/hosted_fixture.hpp"
#include "dorvane/web/app.hpp"
#include "dorvane/db/store.hpp"
#include "mcp/http/sessions.hpp"
#include "net/server/server.hpp"
#include "support/work_pools.hpp"
#include "support/raw_http.hpp"

#include "base/json.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using base::json::Raw;
using support::raw_exchange;
using support::RawReply;

namespace {

// Puts a listening server around the shared fixture. Tests reach the store, tracker and state
// through the inner hosted, and the endpoint itself over a socket through post or raw_exchange.
struct Hosted {
    testing_hosted::Hosted hosted;
    std::shared_ptr<mcp::http::LocalSessionManager> sessions = std::make_shared<mcp::http::LocalSessionManager>();
    std::unique_ptr<net::server::Server> server;

    // The fixture's second argument lets it connect to private addresses, which the fake tracker
    // on loopback needs. A test that wants to fill the hashing pool passes its own and keeps a
    // handle to it.
    explicit Hosted(std::string public_base, std::optional<net::WorkPool> hashing = std::nullopt)
        : hosted(std::move(public_base), true, std::move(hashing)) {
        // As the service serves: large bodies are parsed on its messages pool.
        net::server::ServerOptions options;
        options.messages = hosted.state->pools.messages;
        server = std::make_unique<net::server::Server>(
            hosted.store.runtime.executor(), pellox::web::build_router(hosted.state, hosted.instances, sessions), options);
        // Port 0 lets the system pick a free port, so requests must ask server->port() for the
        // real one.
        server->listen("127.0.0.1:0");
        server->start();
        // The tokens made by account_token_for name client-1 as their client, so it is registered
        // before a test can ask for one.
        hosted.store.run(dorvane::db::insert_oauth_client(*hosted.store.pool, "client-1", R"(["https://claude.ai/cb"])",
                                                          std::nullopt, std::nullopt, std::nullopt));
    }
    // Stops the server while the sessions, the state and the runtime it works with still exist.
    ~Hosted() { server.reset(); }

    /// A new account with a valid access token: its id and the token.
    std::pair<std::int64_t, std::string> account(const std::string& email) {
        const auto id = hosted.account(email);
        return {id, account_token_for(id)};
    }
    std::string account_token(const std::string& email) { return account(email).second; }
    /// Another valid access token of an existing account.
    std::string account_token_for(std::int64_t id) {
        // The store receives the SHA-256 of the token and the caller gets the plain text, because
        // the gate has to find the row from what the client sends. The expiry is an hour ahead, so
        // a token does not lapse during a test unless it is revoked.
        const std::string token = dorvane::crypto::generate_token();
        hosted.store.run(dorvane::db::insert_access_token(*hosted.store.pool, dorvane::crypto::sha256_hex(token),
                                                          "client-1", id, std::nullopt, dorvane::db::now_unix() + 3600));
        return token;
    }

    // The extra headers are pasted straight after the fixed ones, so each line in them must bring
    // its own CRLF, as bearer and the session strings do.
    RawReply post(const std::string& body, const std::string& headers) const {
        return raw_exchange(server->port(),
                            support::raw_request("POST", "/mcp",
                                                 "Content-Type: application/json\r\n"
                                                 "Accept: application/json, text/event-stream\r\n" +
                                                     headers,
                                                 body));
    }
};

std::string bearer(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }

// Takes the JSON of the first event in a server-sent event stream. The 6 is the length of "data:
// ", and the text runs to the next newline; without one the count becomes huge and substr simply
// takes the rest. A body with no event gives a default Raw, so the comparisons in the tests fail
// instead of the parse.
Raw first_event(const std::string& body) {
    const auto at = body.find("data: ");
    if (at == std::string::npos) return Raw();
    return Raw::parse(body.substr(at + 6, body.find('\n', at) - at - 6));
}

constexpr const char* initialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

TEST(HostedEndpoint, SessionActsForItsAccountAndRefusesOthers) {
    Hosted hosted("https://mcp.example.com/");
    const auto [alice_id, alice] = hosted.account("alice@example.com");
    const auto [bob_id, bob] = hosted.account("bob@example.com");

    const auto init = hosted.post(initialize, bearer(alice));
    ASSERT_EQ(init.status, 200u) << init.body;
    EXPECT_EQ(first_event(init.body)["result"]["serverInfo"]["name"], "pellox");
    // The server hands out the session id in a reply header, and later requests must send it back
    // to land in the same session.
    const std::string session = "Mcp-Session-Id: " + init.header("Mcp-Session-Id") + "\r\n";

    const auto listed = hosted.post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", bearer(alice) + session);
    EXPECT_EQ(first_event(listed.body)["result"]["tools"].size(), 38u);

    const std::string whoami =
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_current_user","arguments":{}}})";
    const auto called = hosted.post(whoami, bearer(alice) + session);
    const Raw error = first_event(called.body)["error"];
    // With no instance stored the call fails inside the protocol, and the message points to the
    // page under the public base URL, without doubling that URL's trailing slash.
    EXPECT_EQ(error["code"], -32600);
    EXPECT_EQ(error["message"],
              "This account has no YouTrack instance yet, so there is nothing to call. Add one (base URL + "
              "permanent token) at https://mcp.example.com/instance, then try again.");

    // Once alice connects an instance, the same session calls her tracker.
    hosted.hosted.tracker.on("GET", "/api/users/me", support::Reply::json(200, R"({"login":"alice"})"),
                             support::Match::path);
    // The row is written straight to the store, with no notice to the open session. The next call
    // can succeed only if the instance is looked up again rather than remembered from the failed
    // call.
    hosted.hosted.store_row(alice_id, hosted.hosted.tracker.base_url(), hosted.hosted.seal("perm:alice"));
    const auto connected = hosted.post(whoami, bearer(alice) + session);
    const Raw result = first_event(connected.body)["result"];
    EXPECT_NE(result["content"][0]["text"].get<std::string>().find("\"login\": \"alice\""), std::string::npos)
        << connected.body;
    // The tracker sees the unsealed permanent token of the account, not the bearer token that the
    // client used on this endpoint.
    EXPECT_EQ(hosted.hosted.tracker.journal().back().header("Authorization"), "Bearer perm:alice");

    // Another account's token does not reach alice's session.
    const auto stolen = hosted.post(R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})", bearer(bob) + session);
    // Bob's token is valid, so this is not the gate's 401. The answer is 404, as for a session
    // that does not exist, and the DELETE below gets the same, so he cannot end the session
    // either.
    EXPECT_EQ(stolen.status, 404u);
    const auto stream = raw_exchange(hosted.server->port(),
                                     support::raw_request("DELETE", "/mcp", bearer(bob) + session));
    EXPECT_EQ(stream.status, 404u);
    // ... and alice's session lives on.
    const auto again = hosted.post(R"({"jsonrpc":"2.0","id":5,"method":"ping"})", bearer(alice) + session);
    EXPECT_EQ(first_event(again.body)["result"], Raw::object());
}

// The gate reads the caller's instance with the token; when that read
// fails, the token still passes and the call itself reports the store's
// failure, as it would had it read alone.
TEST(HostedEndpoint, AFailedInstanceReadIsTheCallsErrorNotTheGates) {
    Hosted hosted("https://mcp.example.com/");
    const std::string token = hosted.account_token("alice@example.com");
    const auto init = hosted.post(initialize, bearer(token));
    ASSERT_EQ(init.status, 200u) << init.body;
    const std::string session = "Mcp-Session-Id: " + init.header("Mcp-Session-Id") + "\r\n";
    {
        // The inner scope gives the connection back to the pool before the request needs one.
        // Renaming the table makes reads of the instance fail while the account and token tables
        // still work, so the gate can accept the token.
        auto lease = hosted.hosted.store.pool->acquire();
        lease->execute_script("ALTER TABLE youtrack_instances RENAME TO gone");
    }
    const auto called = hosted.post(
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_current_user","arguments":{}}})",
        bearer(token) + session);
    // The HTTP status stays 200 because the failure travels as a JSON-RPC error in the event.
    ASSERT_EQ(called.status, 200u) << called.body;
    const Raw error = first_event(called.body)["error"];
    EXPECT_EQ(error["code"], -32600);
    EXPECT_EQ(error["message"], "fetching youtrack instance") << called.body;
}

// Hashing cannot hold up a large message: with the hashing pool's thread
// busy and its queue full, a signed-in call of 200 KiB is parsed and its
// arguments read on the messages pool, and answered, while a sign-in is
// refused for want of room.
TEST(HostedEndpoint, ALargeCallIsAnsweredWhileTheHashingPoolIsFull) {
    // One thread and one waiting place make the pool easy to fill: the held pool below takes both,
    // and the next job has nowhere to go.
    const net::WorkPool hashing({.name = "hashing", .threads = 1, .max_waiting = 1});
    Hosted hosted("https://mcp.example.com/", hashing);
    const auto [alice_id, alice] = hosted.account("alice@example.com");
    hosted.hosted.tracker.on("GET", "/api/users/me", support::Reply::json(200, R"({"login":"alice"})"),
                             support::Match::path);
    hosted.hosted.store_row(alice_id, hosted.hosted.tracker.base_url(), hosted.hosted.seal("perm:alice"));
    const auto init = hosted.post(initialize, bearer(alice));
    ASSERT_EQ(init.status, 200u) << init.body;
    const std::string session = "Mcp-Session-Id: " + init.header("Mcp-Session-Id") + "\r\n";
    // The loop goes by size, not by count, so the arguments pass 200 KiB however long the items
    // are. The tool has no use for the list; it is there to make the body large.
    std::string list = "[\"item-0\"";
    for (int i = 1; list.size() < 200 * 1024; ++i) list += fmt::format(",\"item-{}\"", i);
    const std::string call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_current_user",)"
                             R"("arguments":{"list":)" + list + "]}}}";

    const net::WorkPool& messages = hosted.hosted.state->pools.messages;
    // Read after the initialize request, so that only the jobs of the large call can raise the
    // count.
    const auto before = messages.jobs_run();
    // Must come after the accounts and the session are set up and stay alive to the end of the
    // test, since the hashing pool is full only while it exists.
    support::HeldPool held(hashing, 1, 1);
    const auto called = hosted.post(call, bearer(alice) + session);
    const Raw result = first_event(called.body)["result"];
    EXPECT_NE(result["content"][0]["text"].get<std::string>().find("\"login\": \"alice\""), std::string::npos)
        << called.body.substr(0, 300);
    // Its parse and the read of its arguments.
    EXPECT_GE(messages.jobs_run(), before + 2);
    // Checking a password needs the hashing pool. A 503 instead of a verdict on the wrong password
    // shows that the sign-in was turned away before any hashing.
    const auto signing_in = raw_exchange(
        hosted.server->port(),
        support::raw_request("POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n",
                             "email=alice%40example.com&password=a+long+wrong+password"));
    EXPECT_EQ(signing_in.status, 503u);
    // The zero also covers the setup: opening the account, starting the session and the large call
    // ran no job to its end on this pool.
    EXPECT_EQ(hashing.jobs_run(), 0u);
}

// The first case has both a bad host and no token, and its 401 proves that the token is judged
// first; with a token the same host gets 403. A public URL with a port accepts its host only with
// that port, so leaving out 8443 is refused. Localhost passes on another port and in capitals, but
// a foreign Origin still fails there.
TEST(HostedEndpoint, BearerGateRunsBeforeTheHostAndOriginChecks) {
    Hosted hosted("https://mcp.example.com:8443");
    const std::string token = hosted.account_token("alice@example.com");
    struct Case {
        std::string headers;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"Host: evil.example\r\n", 401},
        {"Host: evil.example\r\n" + bearer(token), 403},
        {"Host: mcp.example.com\r\n" + bearer(token), 403},
        {"Host: mcp.example.com:8443\r\n" + bearer(token), 200},
        {"Host: LOCALHOST:1234\r\n" + bearer(token), 200},
        {"Host: localhost\r\nOrigin: https://elsewhere.example\r\n" + bearer(token), 403},
        {"Host: localhost\r\nOrigin: https://mcp.example.com:8443\r\n" + bearer(token), 200},
    };
    for (const auto& c : cases) {
        // The request is written out by hand so that each case can bring its own Host line.
        const std::string request = fmt::format(
            "POST /mcp HTTP/1.1\r\n{}Content-Type: application/json\r\nAccept: application/json, "
            "text/event-stream\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
            c.headers, std::strlen(initialize), initialize);
        const auto reply = raw_exchange(hosted.server->port(), request);
        EXPECT_EQ(reply.status, c.status) << c.headers << reply.body;
    }
}

// The public URL names no port here, unlike the 8443 case above, so port 9999 is accepted. The
// capitals in the Host show that the name is compared without regard to case.
TEST(HostedEndpoint, DefaultPortPublicHostPassesOnAnyPort) {
    Hosted hosted("https://mcp.example.com");
    const std::string token = hosted.account_token("alice@example.com");
    const std::string request = fmt::format(
        "POST /mcp HTTP/1.1\r\nHost: MCP.example.com:9999\r\n{}Content-Type: application/json\r\nAccept: "
        "application/json, text/event-stream\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
        bearer(token), std::strlen(initialize), initialize);
    EXPECT_EQ(raw_exchange(hosted.server->port(), request).status, 200u);
}

TEST(HostedLaunch, AMissingKeyLeavesNoDatabaseBehind) {
    testing_store::TempDir dir;
    const auto database = dir.path / "data" / "pellox.db";
    // Answers for two variables and reports the others as unset, so the real environment of the
    // test run cannot supply a key by chance.
    const sys::Env env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "PELLOX_PUBLIC_BASE_URL") return "http://localhost:8080";
        if (name == "PELLOX_DATABASE_URL") return "sqlite://" + database.string();
        return std::nullopt;
    };
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 1});
    pellox::ShutdownSignal shutdown(runtime.main_executor());
    try {
        runtime.run(pellox::web::run_http(runtime, {}, env, shutdown));
        ADD_FAILURE() << "started without keys";
    } catch (const std::exception& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("PELLOX_MASTER_KEY is required")) << error.what();
    }
    // Looks for the data folder, not just the file: the start must fail before it creates even the
    // directory for the database.
    EXPECT_FALSE(std::filesystem::exists(database.parent_path()));
}

// An open stream lives as long as the token that opened it; the session
// outlives it, until its account is cut off.
TEST(HostedEndpoint, AStreamEndsWithItsTokenAndACutOffAccountLosesItsSessions) {
    Hosted hosted("https://mcp.example.com/");
    const auto [alice_id, first_token] = hosted.account("alice@example.com");
    const std::string bob = hosted.account_token("bob@example.com");
    const auto init = hosted.post(initialize, bearer(first_token));
    ASSERT_EQ(init.status, 200u) << init.body;
    const std::string session = "Mcp-Session-Id: " + init.header("Mcp-Session-Id") + "\r\n";
    const auto bobs = hosted.post(initialize, bearer(bob));
    const std::string bob_session = "Mcp-Session-Id: " + bobs.header("Mcp-Session-Id") + "\r\n";

    support::RawStream stream(hosted.server->port(),
                              support::raw_request("GET", "/mcp", "Accept: text/event-stream\r\n" + bearer(first_token) + session));
    ASSERT_EQ(stream.status(), 200u);
    {
        auto lease = hosted.hosted.store.pool->acquire();
        // Revokes through SQL, so nothing tells the open stream directly; the server has to notice
        // by itself that the token is no longer good. The update covers the tokens alice has now,
        // and the second one is made afterwards to escape it.
        lease->execute_script("UPDATE access_tokens SET revoked = 1 WHERE account_id = " + std::to_string(alice_id));
    }
    // The read returns once the server ends the stream. The zero-length chunk is the proper end of
    // a chunked body, so this tells an orderly close from a dropped connection.
    EXPECT_NE(stream.read_to_end().find("0\r\n\r\n"), std::string::npos);

    // With a new token the client goes on in the same session.
    const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
    const std::string second_token = hosted.account_token_for(alice_id);
    EXPECT_EQ(first_event(hosted.post(ping, bearer(second_token) + session).body)["result"], Raw::object());

    hosted.hosted.state->cut_offs->cut_off(alice_id);
    // The second token was not revoked, so the gate lets it through and the 404 comes from the
    // lost session. Bob's session is then used to show that the cut-off reaches one account only.
    EXPECT_EQ(hosted.post(ping, bearer(second_token) + session).status, 404u);
    EXPECT_EQ(first_event(hosted.post(ping, bearer(bob) + bob_session).body)["result"], Raw::object());
}

}  // namespace
