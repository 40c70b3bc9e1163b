/*
 * Checks how a configuration becomes an HTTP client: an empty url or token makes the call throw
 * base::Error, and with both set the client talks to that address and sends the token as a bearer
 * credential. The second test proves this from the request that a local fake tracker recorded.
 */
#include "lundra/config.hpp"

#include "base/error.hpp"
#include "net/http_client.hpp"
#include "net/runtime.hpp"
#include "quarnet/client.hpp"
#include "support/fake_tracker.hpp"

#include <gtest/gtest.h>

namespace {

lundra::Config client_config(std::string url, std::string token) {
    return lundra::Config{std::move(url), base::Secret(std::move(token)), "", ""};
}

TEST(ConfigClient, RefusesAMissingUrlOrToken) {
    net::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
    for (const auto& [url, token] : {std::pair{"https://yt.example", ""}, std::pair{"", "perm"}}) {
        try {
            client_config(url, token).client(net::HttpEngine(runtime.executor()));
            ADD_FAILURE() << "built a client for '" << url << "'";
        } catch (const base::Error& error) {
            EXPECT_STREQ(error.what(), "url and token must be set; run 'qorm auth login --base-url <url>'");
        }
    }
}

TEST(ConfigClient, BuildsAClientWithTheConfiguredUrlAndToken) {
    net::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
    support::FakeTracker tracker;
    tracker.on("GET", "/api/users/me", support::Reply::json(200, R"({"login":"ann"})"));
    // With two slashes appended here, the client must still report the tracker's bare address, so
    // trailing slashes are dropped on the way in.
    const auto config = client_config(tracker.base_url() + "//", "perm:token");
    const auto client = config.client(net::HttpEngine(runtime.executor()));
    EXPECT_EQ(client.base_url(), tracker.base_url());
    // The configuration keeps its own token.
    EXPECT_EQ(config.token.expose(), "perm:token");

    const auto me = runtime.run(client.get_json<base::json::Raw>("/api/users/me"));
    EXPECT_EQ(me["login"], "ann");
    // An ASSERT, because the next line indexes the first entry and must not run on an empty
    // journal.
    ASSERT_EQ(tracker.journal().size(), 1u);
    EXPECT_EQ(tracker.journal()[0].header("Authorization"), "Bearer perm:token");
}

}  // namespace
