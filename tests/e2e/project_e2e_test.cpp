// `qorm project` run as the built binary.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "e2e/e2e_home.hpp"
#include "e2e/tracked_home.hpp"
#include "support/fake_tracker.hpp"

namespace {

using qorm_test::E2eHome;
using support::Match;
using support::Reply;

using Tracked = qorm_test::TrackedHome;

// No route is set up on the tracker and its journal must stay empty, so the dry run may not even
// look anything up. That is why the project stands in the path as <ABC> instead of an id, and the
// server goes into the payload by the url that was typed.
TEST(ProjectEndToEnd, DryRunAddPrintsTheCompactPayloadAndSendsNothing) {
    Tracked q;
    const auto result = q.home.run({"--dry-run", "project", "vcs", "add", "ABC", "--server", "https://g/", "--path", "o/r"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out,
              "DRY-RUN: would send POST /api/admin/projects/<ABC>/plugins/vcsIntegrationSettings/processors\n"
              R"(payload: {"$type":"GiteaChangesProcessor","server":{"url":"https://g/"},"path":"o/r","enabled":true})"
              "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(q.tracker.journal().empty());
}

// Two lookups come before the POST: the short name ABC becomes the project id 0-1, which is part
// of the POST's path, and the server's url becomes the id 83-1, which takes the url's place in the
// body.
TEST(ProjectEndToEnd, AddFindsTheServerAndPostsTheProcessor) {
    Tracked q;
    q.tracker.on("GET", "/api/admin/projects", Reply::json(200, R"([{"id":"0-1","shortName":"ABC"}])"), Match::path);
    q.tracker.on("GET", "/api/admin/vcsServers", Reply::json(200, R"([{"id":"83-1","url":"https://g/"}])"), Match::path);
    q.tracker.on("POST", "/api/admin/projects/0-1/plugins/vcsIntegrationSettings/processors",
                 Reply::json(200, R"({"id":"84-7","path":"o/r"})"), Match::path);
    // The server is given without the final slash that the tracker lists it with, and the two must
    // still match.
    const auto result = q.home.run({"project", "vcs", "add", "ABC", "--server", "https://g", "--path", "o/r"});
    EXPECT_EQ(result.code, 0) << result.err;
    // 84-7 occurs only in the reply to the POST, so the message cannot be built from the arguments
    // alone.
    EXPECT_EQ(result.out, "Added VCS processor 84-7 (o/r) to ABC.\n");
    const auto posts = q.tracker.requests("POST", "/api/admin/projects/0-1/plugins/vcsIntegrationSettings/processors");
    // Ends the test here when no POST came, since posts[0] would then read past the end.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, R"({"$type":"GiteaChangesProcessor","server":{"id":"83-1"},"path":"o/r","enabled":true})");
}

// The rows that would write are dry runs, and they need the token all the same. The journal is
// checked after the last row: the refusal has to come before any request.
TEST(ProjectEndToEnd, EmptyTokenFailsEverySubcommandEvenInDryRun) {
    Tracked q("");
    const std::vector<std::vector<std::string>> rows = {
        {"project", "list"},
        {"project", "show", "ABC"},
        {"project", "states", "ABC"},
        {"project", "vcs", "list", "ABC"},
        {"project", "vcs", "show", "ABC", "84-1"},
        {"--dry-run", "project", "vcs", "add", "ABC", "--server", "s", "--path", "p"},
        {"--dry-run", "project", "vcs", "update", "ABC", "84-1", "--json"},
        {"--dry-run", "project", "vcs", "delete", "ABC", "84-1"},
    };
    for (const auto& args : rows) {
        const auto result = q.home.run(args);
        EXPECT_EQ(result.code, 1) << fmt::format("{}", fmt::join(args, " "));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Error: url and token must be set; run 'qorm auth login --base-url <url>'\n");
    }
    EXPECT_TRUE(q.tracker.journal().empty());
}

// The empty list leaves ABC without an id, so the delete ends at the lookup. The failed step and
// its cause are sought separately in the error, which leaves the layout between them open.
TEST(ProjectEndToEnd, AFailedLookupPrintsTheChain) {
    Tracked q;
    q.tracker.on("GET", "/api/admin/projects", Reply::json(200, "[]"), Match::path);
    const auto result = q.home.run({"project", "vcs", "delete", "ABC", "84-1"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("delete VCS processor 84-1 for ABC"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("project 'ABC' not found"), std::string::npos) << result.err;
}

// The projects and the user get usable answers, so that each command reaches the list it needs.
// That list is answered with the object {} where an array is expected.
TEST(ProjectEndToEnd, DecodeFailuresPrintTheirCauseOnce) {
    Tracked q;
    q.tracker.on("GET", "/api/admin/projects", Reply::json(200, R"([{"id":"0-1","shortName":"ABC"}])"), Match::path);
    q.tracker.on("GET", "/api/admin/projects/0-1/customFields", Reply::json(200, "{}"), Match::path);
    q.tracker.on("GET", "/api/issues/ABC-1/timeTracking/workItems", Reply::json(200, "{}"), Match::path);
    q.tracker.on("GET", "/api/issues", Reply::json(200, "{}"), Match::path);
    q.tracker.on("GET", "/api/users/me", Reply::json(200, R"({"login":"me"})"), Match::path);
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"project", "states", "ABC"}, "list states for ABC"},
        {{"work", "list", "ABC-1"}, "list work items"},
        {{"work", "check"}, "check work items"},
    };
    for (const auto& [args, context] : rows) {
        const auto result = q.home.run(args);
        EXPECT_EQ(result.code, 1);
        // The start and the end of the error are fixed; the rest of the request's address between
        // them differs by command.
        EXPECT_TRUE(result.err.starts_with(fmt::format("Error: {}\n\nCaused by:\n    decode response from {}/api/",
                                                       context, q.tracker.base_url())))
            << result.err;
        EXPECT_TRUE(result.err.ends_with(": invalid type: map, expected a sequence at line 1 column 0\n")) << result.err;
        // The four line ends belong to the Error line, the blank line, "Caused by:" and a single
        // cause. A cause repeated on its own line would make five.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 4) << result.err;
    }
}

}  // namespace
