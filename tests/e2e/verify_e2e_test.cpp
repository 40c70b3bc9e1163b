// `qorm auth verify` through the binary, with the logging that a run can ask for.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "e2e/e2e_home.hpp"
#include "e2e/tracked_home.hpp"
#include "support/fake_tracker.hpp"

namespace {

using qorm_test::E2eHome;
using qorm_test::QormRun;
using support::Reply;

// The query is part of the target. The same constant sets the fake tracker's replies and ends the
// URL in the transport error that the last test expects, so both follow a change to the field
// list.
constexpr const char* kVerifyMe = "/api/users/me?fields=id,login,fullName,email,banned";
// The trace test searches the output for "e2e-Vk4", a piece of this token. If the two drift apart,
// that search can no longer find a leak and passes for nothing.
constexpr const char* kVerifyToken = "perm:e2e-Vk4secret";

using Tracked = qorm_test::TrackedHome;

TEST(VerifyE2e, JsonNamesTheSourceAndTheUser) {
    Tracked t{kVerifyToken};
    t.tracker.on("GET", kVerifyMe, Reply::json(200, R"({"id":"1-1","login":"jd","fullName":"Jane","email":"j@x","banned":false})"));
    const auto result = t.home.run({"auth", "verify", "--json", "--quiet"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out,
              "{\n"
              "  \"ok\": true,\n"
              "  \"instance\": \"instance 'work'\",\n"
              "  \"user\": {\n"
              "    \"id\": \"1-1\",\n"
              "    \"login\": \"jd\",\n"
              "    \"fullName\": \"Jane\",\n"
              "    \"email\": \"j@x\",\n"
              "    \"banned\": false\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(result.err, "");
}

TEST(VerifyE2e, JsonLogLinesKeepTheirKeyOrder) {
    Tracked t{kVerifyToken};
    // The 503 makes the client try again, which gives the run something to log; the 200 then lets
    // the command end with code 0.
    t.tracker.sequence("GET", kVerifyMe, {Reply::status(503, "busy"), Reply::json(200, R"({"login":"jd"})")});
    const auto result = t.home.run(
        QormRun{.args = {"auth", "verify"}, .env = {{"LOG_FORMAT", "json"}, {"QORM_LOG", "quarnet::client=debug"}}});
    EXPECT_EQ(result.code, 0) << result.err;
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
    std::size_t lines = 0;
    // Each pass takes the text up to the next newline and moves `at` just past it. With one line
    // of 120 bytes, newline included, `end` is 119, `at` becomes 120 and the loop stops with
    // `lines` at 1.
    for (std::size_t at = 0; at < result.err.size();) {
        const std::size_t end = result.err.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "every line ends";
        // An ordered_json keeps the keys as they stand in the text. A plain json would sort them
        // to fields, level, timestamp, and the order could not be checked.
        const auto line = nlohmann::ordered_json::parse(result.err.substr(at, end - at));
        std::vector<std::string> keys;
        for (const auto& item : line.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields"}));
        EXPECT_EQ(line["level"], "DEBUG");
        EXPECT_EQ(line["fields"].begin().key(), "message");
        at = end + 1;
        ++lines;
    }
    EXPECT_EQ(lines, 1u);
}

TEST(VerifyE2e, TheTokenIsInNoOutputWithEveryTargetAtTrace) {
    Tracked t{kVerifyToken};
    t.tracker.on("GET", "/api/users/me?fields=login,fullName", Reply::json(200, R"({"login":"jd"})"));
    for (const char* format : {"text", "json"}) {
        // Set again for each format, so that both verify runs meet the missing answer first and
        // have a retry to log.
        t.tracker.sequence("GET", kVerifyMe, {Reply::no_answer(), Reply::json(200, R"({"login":"jd"})")});
        const auto verify = t.home.run(QormRun{.args = {"auth", "verify", "-vvv"},
                                               .env = {{"QORM_LOG", "trace"}, {"LOG_FORMAT", format}}});
        EXPECT_EQ(verify.code, 0) << verify.err;
        // An empty log would pass the token search below without proving anything.
        EXPECT_FALSE(verify.err.empty()) << "the retry is logged";
        // The token is typed at a prompt here, so the search also covers `tty`, where an echo of
        // it would show.
        const auto login = t.home.run(QormRun{.args = {"auth", "login", "--base-url", t.tracker.base_url(),
                                                       "--instance", "work", "-vvv"},
                                              .env = {{"QORM_LOG", "trace"}, {"LOG_FORMAT", format}},
                                              .terminal = true,
                                              .dialogue = {{"API token: ", std::string(kVerifyToken) + "\n"}}});
        EXPECT_EQ(login.code, 0) << login.err;
        for (const auto* result : {&verify, &login}) {
            for (const std::string* text : {&result->out, &result->err, &result->tty}) {
                EXPECT_EQ(text->find("e2e-Vk4"), std::string::npos) << *text;
            }
        }
    }
}

TEST(VerifyE2e, AnUnreachableTrackerReportsTheWholeChain) {
    Tracked t{kVerifyToken};
    t.tracker.on("GET", kVerifyMe, Reply::no_answer());
    const auto result = t.home.run({"auth", "verify"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    // The head stops before the transport's own words, which are left open. It holds three
    // newlines, so the count of 4 below leaves one for the end of the message: no further cause
    // may follow on a line of its own.
    const std::string head = fmt::format(
        "Error: verify token against /api/users/me\n\nCaused by:\n    transport error to {}{}: ", t.tracker.base_url(), kVerifyMe);
    EXPECT_TRUE(result.err.starts_with(head)) << result.err;
    // The transport's own text is told once, inside the client's message.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 4) << result.err;
}

}  // namespace
