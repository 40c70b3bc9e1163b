/*
 * Checks how the fake tracker chooses a reply, by sending it real HTTP requests through the net
 * client. Overlapping routes each answer with a status of their own, so the status that comes back
 * names the route that won. The journal is counted last and depends on every request sent before
 * it.
 */
#include "support/fake_tracker.hpp"

#include "net/http_client.hpp"
#include "net/runtime.hpp"

#include <gtest/gtest.h>

namespace {

using support::FakeTracker;
using support::Match;
using support::Reply;

TEST(FakeTracker, PicksRoutesAndPlaysSequences) {
    net::Runtime runtime({.io_threads = 1});
    net::HttpClient client(net::HttpEngine(runtime.executor()));
    FakeTracker tracker;
    // The last reply of a sequence repeats: three requests get 503, 200 and 200.
    tracker.sequence("GET", "/retry", {Reply::status(503, "busy"), Reply::json(200, "{}")});
    // Registered first, yet it yields to the narrower routes below, so order does not decide.
    tracker.on("GET", "/api/", Reply::status(210), Match::prefix);
    tracker.on("GET", "/api/issues", Reply::status(220), Match::path);
    // Without a Match the whole target must agree, query included; "?fields=other" falls to the
    // path route and gets 220.
    tracker.on("GET", "/api/issues?fields=id", Reply::status(230));
    tracker.on("POST", "/api/issues", Reply::status(240), Match::path);
    tracker.on("GET", "/echo", [](const support::Recorded& request) {
        return Reply::json(200, request.target);
    }, Match::path);

    const auto status = [&](std::string method, std::string target) {
        net::Request request{method == "POST" ? net::Method::post : net::Method::get, tracker.base_url() + target, {}, {}};
        return runtime.run(client.send(request)).status;
    };
    EXPECT_EQ(status("GET", "/retry"), 503);
    EXPECT_EQ(status("GET", "/retry"), 200);
    EXPECT_EQ(status("GET", "/retry"), 200);
    EXPECT_EQ(status("GET", "/api/issues?fields=id"), 230);
    EXPECT_EQ(status("GET", "/api/issues?fields=other"), 220);
    EXPECT_EQ(status("GET", "/api/users"), 210);
    EXPECT_EQ(status("POST", "/api/issues?x"), 240);
    // The prefix route covers this path but is for GET, so nothing matches and the default 404
    // answers.
    EXPECT_EQ(status("POST", "/api/users"), 404);
    EXPECT_EQ(runtime.run(client.send({net::Method::get, tracker.base_url() + "/echo?q", {}, {}})).body, "/echo?q");

    tracker.otherwise(Reply::status(418));
    EXPECT_EQ(status("GET", "/nothing"), 418);
    EXPECT_EQ(tracker.requests("GET", "/retry").size(), 3u);
    // Eight status checks, the echo and the 418 make ten; requests no route matched are recorded
    // too.
    EXPECT_EQ(tracker.journal().size(), 10u);
}

}  // namespace
