// Hosted tool calls: each call's tracker client comes from the calling
// account's stored instance.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/log.hpp"

#include "dorvane/web/auth_mw.hpp"
#include "hosted_fixture.hpp"
#include "mcp/error.hpp"
#include "pellox/server.hpp"

namespace {

// Runs one tool through the hosted server and checks which tracker address and token each call
// ends up using. The caller is known only by the principal attached to the request context; from
// its account id the server finds the stored row, unseals the token and calls the fake tracker. A
// test therefore creates an account and stores a sealed row before it calls. The tracker's journal
// shows what was really sent, or that nothing was. Failures arrive as protocol errors, whose code
// tells a failed lookup from a failed connection.
mcp::RequestContext carried_by(std::optional<std::int64_t> account_id) {
    mcp::RequestContext context{mcp::Raw(1)};
    if (account_id) {
        context.extensions.insert(dorvane::web::auth_mw::Principal{*account_id, "client", std::nullopt});
    }
    return context;
}

struct PerAccount : ::testing::Test {
    testing_hosted::Hosted hosted;
    // Declared after `hosted`, whose pool and instance directory it is built from.
    std::shared_ptr<const pellox::server::PelloxServer> server =
        pellox::server::PelloxServer::per_account(*hosted.store.pool, hosted.instances);

    mcp::CallToolResult call(const mcp::RequestContext& context) {
        return hosted.store.run(server->call_tool(mcp::CallToolParams{.name = "get_current_user"}, context));
    }
    /// The -32600 message of a call that must fail.
    std::string refusal(const mcp::RequestContext& context) {
        try {
            call(context);
        } catch (const mcp::McpError& error) {
            // Does not stop the test, so the message is still returned and compared when the code
            // is wrong. An exception of another type is not caught here and fails the test by
            // itself.
            EXPECT_EQ(error.code(), mcp::code::invalid_request);
            return error.message();
        }
        ADD_FAILURE() << "the call ran";
        return {};
    }
};

TEST_F(PerAccount, EachCallUsesTheCallersOwnInstance) {
    const auto alice = hosted.account("alice@front.test");
    const auto bob = hosted.account("bob@front.test");
    hosted.tracker.on("GET", "/alice/api/users/me", support::Reply::json(200, R"({"login":"alice"})"), support::Match::path);
    hosted.tracker.on("GET", "/bob/api/users/me", support::Reply::json(200, R"({"login":"bob"})"), support::Match::path);
    // The two trailing slashes must be dropped before the API path is added, or the request would
    // miss the route registered for /alice.
    hosted.store_row(alice, hosted.tracker.base_url() + "/alice//", hosted.seal("perm:alice"));
    hosted.store_row(bob, hosted.tracker.base_url() + "/bob", hosted.seal("perm:bob"));

    EXPECT_NE(call(carried_by(alice)).text.find("\"login\": \"alice\""), std::string::npos);
    EXPECT_NE(call(carried_by(bob)).text.find("\"login\": \"bob\""), std::string::npos);
    // The calls run one after the other, so the journal's order is the order of the callers.
    const auto journal = hosted.tracker.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].header("Authorization"), "Bearer perm:alice");
    EXPECT_EQ(journal[1].header("Authorization"), "Bearer perm:bob");

    // Nothing is cached: a new row applies from the next call on.
    hosted.store_row(alice, hosted.tracker.base_url() + "/bob", hosted.seal("perm:alice2"));
    // Both halves of the new row show: the answer comes from the other path, and the header below
    // carries the new token.
    EXPECT_NE(call(carried_by(alice)).text.find("\"login\": \"bob\""), std::string::npos);
    EXPECT_EQ(hosted.tracker.journal().back().header("Authorization"), "Bearer perm:alice2");
}

TEST_F(PerAccount, ResolutionFailuresAreInvalidRequests) {
    const auto id = hosted.account("carol@front.test");
    EXPECT_EQ(refusal(carried_by(std::nullopt)), "no authenticated principal on the request");
    EXPECT_EQ(refusal(mcp::RequestContext{mcp::Raw(1)}), "no authenticated principal on the request");
    // The link is the public base joined to the directory's settings path. The fixture's base ends
    // in a slash, yet only one appears.
    EXPECT_EQ(refusal(carried_by(id)),
              "This account has no YouTrack instance yet, so there is nothing to call. Add one (base URL + permanent "
              "token) at https://front.test/instance, then try again.");

    const dorvane::crypto::Key other{};
    const std::string bad_utf8 = "perm:\xff\xfe";
    // Each blob gets one step further than the one before: too short to open, sealed under a key
    // the directory doesn't hold, then opened correctly but holding bytes that aren't UTF-8.
    const struct {
        dorvane::db::Bytes blob;
        std::string message;
    } cases[] = {
        {dorvane::db::Bytes(10, 1), "ciphertext too short: 10 bytes"},
        {dorvane::crypto::Crypto(other).encrypt(dorvane::db::Bytes{'t', 'o', 'k'}), "AEAD decryption failed: aead::Error"},
        {hosted.seal(bad_utf8), "the stored YouTrack token is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        // Saving again replaces the account's row, so each round sees only its own blob.
        hosted.store_row(id, hosted.tracker.base_url(), c.blob);
        EXPECT_EQ(refusal(carried_by(id)), c.message);
    }
    // All these failures come before any request, so no call reaches the tracker.
    EXPECT_TRUE(hosted.tracker.journal().empty());
}

TEST_F(PerAccount, EventsOfAFailedResolutionSitInTheCallsSpan) {
    const auto id = hosted.account("erin@front.test");
    const auto sink = std::make_shared<base::log::CaptureSink>();
    // Installed after the account is created, so that step's events stay out of the capture and
    // the count of two below covers the call alone.
    const base::log::ScopedLogger scope(
        base::log::Config{*base::log::Filter::parse("pellox=debug"), base::log::Format::json, false, sink, nullptr});
    refusal(carried_by(id));
    std::vector<nlohmann::json> events;
    for (const auto& record : sink->records()) {
        events.push_back(nlohmann::json::parse(record));
    }
    ASSERT_EQ(events.size(), 2u) << sink->text();
    // Compares the whole object, so an extra field on the event fails the test as well.
    EXPECT_EQ(events[0]["fields"], (nlohmann::json{{"message", "db: get youtrack instance"}, {"account_id", id}, {"found", false}}));
    EXPECT_EQ(events[1]["level"], "WARN");
    EXPECT_EQ(events[1]["fields"]["message"], "resolving per-account client failed");
    EXPECT_EQ(events[1]["fields"]["account_id"], id);
    EXPECT_TRUE(events[1]["fields"]["error"].get<std::string>().ends_with("/instance, then try again."));
    // Matched as raw text because the span holds the key "name" twice, and a parsed object would
    // keep only one of them.
    const std::string span = R"("span":{"name":"get_current_user","user":)" + std::to_string(id) + R"(,"name":"tool"})";
    for (const auto& record : sink->records()) {
        EXPECT_NE(record.find(span), std::string::npos) << record;
    }
}

TEST(PerAccountPeers, PrivateTrackersAreRefusedUnlessAllowed) {
    testing_hosted::Hosted hosted("https://front.test", false);
    const auto id = hosted.account("dave@front.test");
    hosted.store_row(id, hosted.tracker.base_url(), hosted.seal("perm:dave"));
    const auto server = pellox::server::PelloxServer::per_account(*hosted.store.pool, hosted.instances);
    try {
        hosted.store.run(server->call_tool(mcp::CallToolParams{.name = "get_current_user"}, carried_by(id)));
        ADD_FAILURE() << "the call ran";
    } catch (const mcp::McpError& error) {
        // The row and its token are good, so the lookup succeeds and the call fails on connecting.
        // That gives an internal error, not the invalid request of a failed lookup.
        EXPECT_EQ(error.code(), mcp::code::internal_error);
        EXPECT_NE(error.message().find("refused to connect to 127.0.0.1: a loopback, link-local or private address"),
                  std::string::npos)
            << error.message();
    }
    // The refusal has to come before the socket connects; an error after connecting would leave a
    // count of one.
    EXPECT_EQ(hosted.tracker.connections(), 0u);
}

}  // namespace
