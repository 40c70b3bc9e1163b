// `qorm issue history`, `timeline` and `daily-sync` run as the built binary.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_home.hpp"
#include "e2e/tracked_home.hpp"
#include "support/fake_tracker.hpp"

namespace {

using qorm_test::E2eHome;
using support::Reply;

// The full targets, query included. The error message expected below repeats the second one word
// for word.
const std::string kWork = "/api/issues/A-1/timeTracking/workItems?fields=date,duration(minutes),author(login),text";
const std::string kComment = "/api/issues/A-1/comments?fields=id,text";

using Tracked = qorm_test::TrackedHome;

TEST(IssueReportsEndToEnd, DailySyncPartialFailureListsTheDoneStepsAndExits1) {
    Tracked q;
    // The work item is accepted and the comment refused, so the run stops with one step done and
    // one failed.
    q.tracker.on("POST", kWork, Reply::json(200, "{}"));
    q.tracker.on("POST", kComment, Reply::status(403, "locked"));
    const auto result = q.home.run({"issue", "daily-sync", "A-1", "--minutes", "30", "--comment", "done"});
    EXPECT_EQ(result.code, 1);
    // Standard output names the step that did go through, because running the whole command again
    // would log the 30 minutes a second time.
    EXPECT_EQ(result.out, "Partial sync for A-1:\n- logged 30 minutes\n");
    EXPECT_EQ(result.err, "Error: HTTP 403 from " + q.tracker.base_url() + kComment + ": locked\n");

    // The failed run left its requests in the journal, which would spoil the check for an empty
    // one below.
    q.tracker.clear_journal();
    const auto dry = q.home.run({"--dry-run", "issue", "daily-sync", "A-1", "--minutes", "30", "--comment", "done"});
    EXPECT_EQ(dry.code, 0) << dry.err;
    // The "(done)" here is the comment text, which also describes the work item. It is not a
    // status.
    EXPECT_EQ(dry.out, "DRY-RUN: would run daily sync for A-1:\n- log 30 minutes (done)\n- add comment: done\n");
    EXPECT_TRUE(q.tracker.journal().empty());
}

TEST(IssueReportsEndToEnd, EmptyTokenFailsAfterTheChecksThatNeedNoTracker) {
    Tracked q("");
    const std::string client_error = "Error: url and token must be set; run 'qorm auth login --base-url <url>'\n";
    // The first three rows reach the point where a token is needed, even with a limit of 0 or with
    // nothing to sync. Timeline without ids or a query fails earlier, on its own arguments, so its
    // message differs.
    const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
        {{"issue", "history", "A-1", "--limit", "0"}, client_error},
        {{"--dry-run", "issue", "daily-sync", "A-1"}, client_error},
        {{"issue", "gantt", "A-1"}, client_error},
        {{"issue", "timeline"}, "Error: provide one or more issue ids or --query\n"},
    };
    for (const auto& [args, err] : rows) {
        const auto result = q.home.run(args);
        EXPECT_EQ(result.code, 1) << args[1];
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, err);
    }
    EXPECT_TRUE(q.tracker.journal().empty());
}

}  // namespace
