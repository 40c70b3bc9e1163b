/*
 * Checks the listing of the sprints an issue belongs to, as text with the current ones marked and
 * as JSON. Each test registers sprint rows on the fake tracker, runs the command and compares the
 * output or the error.
 */
#include "qorm/commands/issue/sprint_show.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"
#include "support/paged_rows.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm::cli::IssueSprintCommands;
using qorm_test::IssueFixture;
using support::Match;
using support::Reply;

IssueCommands show(bool json = false) {
    return {IssueCommands::Sprint{{IssueSprintCommands::Show{{.issue_id = "A-1", .json = json}}}}};
}

TEST(IssueSprintShow, MarksWhatTheTrackerFlagsCurrentInItsOrder) {
    // The second row flags two sprints and expects both to be starred, still in the order S9, S1,
    // S5, so the command neither picks one nor sorts. S1 has no isCurrent at all and counts as not
    // current.
    const struct {
        const char* reply;
        bool json;
        const char* out;
    } rows[] = {
        {"[]", false, "Sprints for issue 'A-1':\n  (none)\n"},
        {R"([{"id":"1","name":"S9","isCurrent":true},{"id":"2","name":"S1"},{"id":"3","name":"S5","isCurrent":true}])",
         false, "Sprints for issue 'A-1':\n* S9 [current]\n  S1\n* S5 [current]\n"},
        {"[]", true, "[]\n"},
        {R"([{"id":"1","name":"S1","isCurrent":true,"start":1,"finish":2,"archived":false}])", true,
         "[\n  {\n    \"id\": \"1\",\n    \"name\": \"S1\",\n    \"isCurrent\": true,\n    \"start\": 1,\n"
         "    \"finish\": 2,\n    \"archived\": false\n  }\n]\n"},
    };
    for (const auto& row : rows) {
        IssueFixture f;
        f.h.mode(true, false);  // the view is data: quiet prints it
        // The route is the complete target, so it also pins the requested fields and the page
        // size.
        f.h.tracker.on("GET", "/api/issues/A-1/sprints?fields=id,name,isCurrent,start,finish,archived&$top=100&$skip=0",
                       Reply::json(200, row.reply));
        f.issue(show(row.json));
        EXPECT_EQ(f.h.out.text(), row.out) << row.reply;
    }

    IssueFixture f;
    // A failed read has to come out as an error and not as an empty list.
    f.h.tracker.on("GET", "/api/issues/A-1/sprints", Reply::status(404, "no issue"), Match::path);
    const auto chain = f.issue_fails(show());
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), "list issue sprints");
}

// The tracker sends 42 rows to a read that names no $top: the issue's
// current sprint, its 50th, comes on the same page as the rest.
TEST(IssueSprintShow, EverySprintOfAnIssueInFifty) {
    IssueFixture f;
    f.h.tracker.on("GET", "/api/issues/A-1/sprints", support::paged_rows([](std::size_t n) {
        // The row index n starts at 0, so n = 49 is Sprint 50 and the only row flagged current.
        return fmt::format(R"({{"id":"{0}","name":"Sprint {1}","isCurrent":{2}}})", n, n + 1, n == 49);
    }, 50), Match::path);
    f.issue(show());
    const std::string out = f.h.out.text();
    EXPECT_TRUE(out.starts_with("Sprints for issue 'A-1':\n  Sprint 1\n")) << out;
    // The marked sprint is the last one, so the output would end differently if the read stopped
    // at 42 rows.
    EXPECT_TRUE(out.ends_with("  Sprint 49\n* Sprint 50 [current]\n")) << out;
}

}  // namespace
