/*
 * Runs the daily sync command, which can log work, add a comment and set a state in that order
 * with one request per step, against a fake tracker. A failing step stops the run: the steps
 * already done are listed as a partial sync and the step's error comes back alone. The tests
 * compare the targets requested, the report and the error, then repeat the checks for dry-run and
 * quiet modes. The routes must be in place before the command runs.
 */
#include "qorm/commands/issue/daily_sync.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm::cli::IssueDailySyncArgs;
using qorm_test::IssueFixture;
using support::Reply;

const std::string kWork = "/api/issues/A-1/timeTracking/workItems?fields=date,duration(minutes),author(login),text";
const std::string kComment = "/api/issues/A-1/comments?fields=id,text";
const std::string kState = "/api/issues/A-1?fields=idReadable,customFields(name,value(name))";

/// A tracker where the comment "fail" and the state "Broken" are refused.
void serve_steps(support::FakeTracker& tracker) {
    tracker.on("POST", kWork, Reply::json(200, "{}"));
    // The whole body is compared here, so a comment that merely contains "fail" would be accepted.
    // The state route below searches for "Broken" anywhere in the body instead.
    tracker.on("POST", kComment, [](const support::Recorded& r) {
        return r.body == R"({"text":"fail"})" ? Reply::status(500, "down") : Reply::json(200, "{}");
    });
    tracker.on("POST", kState, [](const support::Recorded& r) {
        return r.body.find("Broken") != std::string::npos ? Reply::status(403, "no such state") : Reply::json(200, "{}");
    });
}

TEST(IssueDailySync, ReportsStepsDoneAndTheFailingStepsError) {
    // One run of the command: the targets it requests in order, the report it prints, and its
    // error if it is meant to fail.
    struct Case {
        IssueDailySyncArgs args;
        std::vector<std::string> sent;
        std::string out;
        std::optional<std::string> error;  // "{base}" stands for the tracker's URL
    };
    // Zero minutes skips the work log, and a comment serves as the work text when none is given.
    // The failing step appears among the requests but not in the report, and if the first step
    // fails no report is printed. Work text without minutes is nothing to do, and minutes with
    // both texts empty are refused before any request.
    const Case cases[] = {
        {{.issue_id = "A-1", .minutes = 30, .comment = "done it"},
         {kWork, kComment},
         "Daily sync completed for A-1.\n- logged 30 minutes\n- added comment\n",
         std::nullopt},
        {{.issue_id = "A-1", .minutes = 0, .state = "Done"}, {kState}, "Daily sync completed for A-1.\n- set state to Done\n",
         std::nullopt},
        {{.issue_id = "A-1", .minutes = 30, .comment = "c", .state = "Broken", .work = "w"},
         {kWork, kComment, kState},
         "Partial sync for A-1:\n- logged 30 minutes\n- added comment\n",
         "HTTP 403 from {base}" + kState + ": no such state"},
        {{.issue_id = "A-1", .minutes = 30, .comment = "fail", .state = "Done", .work = "w"},
         {kWork, kComment},
         "Partial sync for A-1:\n- logged 30 minutes\n",
         "HTTP 500 from {base}" + kComment + ": down"},
        {{.issue_id = "A-1", .comment = "fail"}, {kComment}, "", "HTTP 500 from {base}" + kComment + ": down"},
        {{.issue_id = "A-1", .work = "w"}, {}, "", "nothing to do: provide --minutes, --comment, or --state"},
        {{.issue_id = "A-1", .minutes = 30, .comment = "", .work = ""},
         {},
         "",
         "work log requires --work or --comment when --minutes is set"},
    };
    for (const Case& c : cases) {
        IssueFixture f;
        serve_steps(f.h.tracker);
        std::optional<std::vector<std::string>> chain;
        if (c.error) {
            chain = f.issue_fails({IssueCommands::DailySync{c.args}});
        } else {
            f.issue({IssueCommands::DailySync{c.args}});
        }
        if (c.error) {
            std::string expected = *c.error;
            // The base URL is known once the fixture exists, so it is filled in here; 6 is the
            // length of "{base}".
            if (const auto at = expected.find("{base}"); at != std::string::npos) {
                expected.replace(at, 6, f.h.tracker.base_url());
            }
            // The step's own error, with no context over it.
            EXPECT_EQ(chain, std::vector<std::string>{expected}) << c.out;
        }
        EXPECT_EQ(f.targets(), c.sent) << c.out;
        EXPECT_EQ(f.h.out.text(), c.out);
    }
}

TEST(IssueDailySync, DryRunPrintsThePlanAndSendsNothing) {
    // The plan skips the checks of a real run: minutes without a text print empty brackets, and no
    // steps at all leave just the heading. The brackets hold the work text, or the comment when
    // there is none, hence (w) and (c).
    const std::pair<IssueDailySyncArgs, std::string> cases[] = {
        {{.issue_id = "A-1", .minutes = 30}, "DRY-RUN: would run daily sync for A-1:\n- log 30 minutes ()\n"},
        {{.issue_id = "A-1"}, "DRY-RUN: would run daily sync for A-1:\n"},
        {{.issue_id = "A-1", .minutes = 15, .comment = "c", .state = "Done"},
         "DRY-RUN: would run daily sync for A-1:\n- log 15 minutes (c)\n- add comment: c\n- set state to Done\n"},
        {{.issue_id = "A-1", .minutes = 15, .comment = "c", .work = "w"},
         "DRY-RUN: would run daily sync for A-1:\n- log 15 minutes (w)\n- add comment: c\n"},
    };
    for (const auto& [args, out] : cases) {
        IssueFixture f;
        f.h.mode(false, true);
        f.issue({IssueCommands::DailySync{args}});
        EXPECT_EQ(f.h.out.text(), out);
        EXPECT_TRUE(f.h.tracker.journal().empty());
    }
}

TEST(IssueDailySync, QuietPrintsNothingButStillFails) {
    IssueFixture f;
    serve_steps(f.h.tracker);
    f.h.mode(true, false);
    // A single space counts as a comment and is sent, while an empty string did not count above.
    f.issue({IssueCommands::DailySync{{.issue_id = "A-1", .comment = " "}}});
    EXPECT_EQ(f.h.tracker.journal().at(0).body, R"({"text":" "})");
    // The work entry succeeds before the state is refused, yet quiet hides the partial report and
    // leaves the one error.
    EXPECT_EQ(f.issue_fails({IssueCommands::DailySync{{.issue_id = "A-1", .minutes = 5, .state = "Broken", .work = "w"}}})
                  .size(),
              1u);
    f.h.mode(true, true);
    f.issue({IssueCommands::DailySync{{.issue_id = "A-1", .minutes = 5}}});
    EXPECT_EQ(f.h.out.text(), "");
    // The journal spans all three runs: the comment from the first, work and state from the
    // second, nothing from the dry run.
    EXPECT_EQ(f.targets(), (std::vector<std::string>{kComment, kWork, kState}));
}

}  // namespace
