// `qorm issue` subcommands run as the built binary.

#include <gtest/gtest.h>

#include "e2e/e2e_home.hpp"
#include "e2e/tracked_home.hpp"
#include "support/fake_tracker.hpp"

namespace {

using qorm_test::E2eHome;
using qorm_test::QormRun;
using support::Reply;

using Tracked = qorm_test::TrackedHome;

TEST(IssueEndToEnd, DryRunCommentPrintsTheEnvelopeAndSendsNothing) {
    Tracked q;
    // The dry-run flag is global and stands before the subcommand. The envelope keeps the usual
    // fields and adds "dry_run".
    const auto result = q.home.run({"--dry-run", "issue", "comment", "A-1", "hi", "--json"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out,
              "{\n  \"issue\": \"A-1\",\n  \"action\": \"comment\",\n  \"text\": \"hi\",\n  \"dry_run\": true,\n"
              "  \"ok\": true\n}\n");
    EXPECT_EQ(result.err, "");
    // No reply was registered for this run, so success also depends on asking the tracker nothing.
    EXPECT_TRUE(q.tracker.journal().empty());
}

TEST(IssueEndToEnd, EmptyTokenFailsEverySubcommand) {
    Tracked q("");
    // Each row must be complete enough to get past the argument parser, or it would exit with 2
    // before the token is looked at. The last row shows that a dry run needs a token too.
    const std::vector<std::vector<std::string>> rows = {
        {"issue", "create", "--project", "ABC", "--summary", "x"},
        {"issue", "update", "A-1", "--summary", "x"},
        {"issue", "delete", "A-1", "--yes"},
        {"issue", "comment", "A-1", "hi"},
        {"issue", "inspect", "A-1"},
        {"issue", "tag", "add", "A-1", "t"},
        {"issue", "tag", "remove", "A-1", "t"},
        {"issue", "apply", "A-1", "-c", "fix"},
        {"issue", "get-field", "A-1", "State"},
        {"issue", "set-field", "A-1", "Priority", "Major"},
        {"issue", "set-state", "A-1", "Open"},
        {"issue", "set-estimation", "A-1", "30"},
        {"--dry-run", "issue", "set-state", "A-1", "Open", "--json"},
    };
    for (const auto& args : rows) {
        const auto result = q.home.run(args);
        EXPECT_EQ(result.code, 1) << args[1];
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Error: url and token must be set; run 'qorm auth login --base-url <url>'\n");
    }
    // Checked once after the loop, which covers all the rows, since they share one tracker.
    EXPECT_TRUE(q.tracker.journal().empty());
}

TEST(IssueEndToEnd, DeleteConfirmedOnStandardInput) {
    Tracked q;
    q.tracker.on("DELETE", "/api/issues/ABC-1", Reply::json(200, ""));
    // The answer is accepted in capitals and with a Windows line ending.
    const auto result = q.home.run(QormRun{.args = {"issue", "delete", "ABC-1"}, .stdin_text = "YES\r\n"});
    EXPECT_EQ(result.code, 0) << result.err;
    // The prompt ends without a newline, and an answer from standard input is not echoed, so the
    // result follows on the same line.
    EXPECT_EQ(result.out, "Delete issue ABC-1? [y/N] Deleted issue ABC-1.\n");
    const auto journal = q.tracker.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].method, "DELETE");

    // End of input counts as a no, and declining is not a failure, so the status is 0. The quiet
    // flag does not hide the question.
    const auto declined = q.home.run(QormRun{.args = {"-q", "issue", "delete", "ABC-1"}, .stdin_text = ""});
    EXPECT_EQ(declined.code, 0);
    EXPECT_EQ(declined.out, "Delete issue ABC-1? [y/N] Aborted.\n");
    // The one request is still the confirmed delete from above.
    EXPECT_EQ(q.tracker.journal().size(), 1u);
}

}  // namespace
