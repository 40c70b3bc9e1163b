/*
 * Runs the work subcommands against a fake tracker and checks both the console text and the
 * requests that reached it. Each test builds a fixture, registers any replies on it first, then
 * hands it a callable made by work_command, which the fixture runs or expects to fail. Output and
 * recorded requests gather in the fixture, so they are read after the run. Tests that register no
 * reply also check that no request was made.
 */
#include "qorm/commands/work/work.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/tracker_fixture.hpp"

namespace {

using qorm::cli::WorkCommands;
using qorm::commands::ConfigChoice;
using qorm::commands::Context;
using qorm_test::TrackerFixture;
using support::Match;
using support::Reply;

// The command is captured by value, so the returned callable stays valid after the temporary it
// was built from is gone.
auto work_command(WorkCommands cmd) {
    return [cmd](const Context& ctx, ConfigChoice choice) { return qorm::commands::work::run(ctx, cmd, choice); };
}

TEST(WorkAdd, PostsPresentationAndText) {
    TrackerFixture f;
    f.h.tracker.on("POST", "/api/issues/ABC-1/timeTracking/workItems", Reply::json(200, "{}"), Match::path);
    f.run(work_command({WorkCommands::Add{{.issue_id = "ABC-1", .minutes = 30, .description = {"fixed", "it"}}}}));
    const auto posts = f.h.tracker.requests("POST", "/api/issues/ABC-1/timeTracking/workItems");
    ASSERT_EQ(posts.size(), 1u);
    // The description words are joined with one space, so {"fixed", "it"} becomes "fixed it", and
    // 30 minutes are sent as the presentation "30m".
    EXPECT_EQ(posts[0].body, R"({"duration":{"presentation":"30m"},"text":"fixed it"})");
    EXPECT_EQ(f.h.out.text(), "Work item added successfully.\n");
}

TEST(WorkAdd, ValidationAndDryRunSendNothing) {
    TrackerFixture f;
    // Minutes are wrong here too, yet only the description is reported: it is checked first, and a
    // single empty word counts as no description.
    EXPECT_EQ(f.fail(work_command({WorkCommands::Add{{.issue_id = "ABC-1", .minutes = 0, .description = {""}}}})),
              std::vector<std::string>{"description is required"});
    EXPECT_EQ(f.fail(work_command({WorkCommands::Add{{.issue_id = "ABC-1", .minutes = 0, .description = {"x"}}}})),
              std::vector<std::string>{"minutes must be a positive integer"});
    f.h.mode(false, true);
    f.run(work_command({WorkCommands::Add{{.issue_id = "ABC-1", .minutes = 30, .description = {"fixed"}}}}));
    EXPECT_EQ(f.h.out.text(), "DRY-RUN: would log 30 minutes to ABC-1 (fixed).\n");
    EXPECT_TRUE(f.targets().empty());
}

TEST(WorkList, HundredItemsCostTwoRequests) {
    TrackerFixture f;
    std::vector<std::string> items;
    for (int n = 0; n < 100; ++n) items.push_back(fmt::format(R"({{"id":"1-{}","date":0,"text":"t"}})", n));
    const std::string page = fmt::format("[{}]", fmt::join(items, ","));
    f.h.tracker.on(
        "GET", "/api/issues/ABC-1/timeTracking/workItems",
        [page](const support::Recorded& request) {
            // A request without $skip counts as the first page. The page of 100 items does not
            // tell the client that it was the last, so a second request is needed and gets the
            // empty list.
            return Reply::json(200, qorm_test::param(request.target, "$skip").value_or(0) == 0 ? page : "[]");
        },
        Match::path);
    f.run(work_command({WorkCommands::List{{.issue_id = "ABC-1"}}}));
    EXPECT_EQ(f.targets().size(), 2u);
    // The items carry date 0, which is shown as "unknown-date".
    EXPECT_NE(f.h.out.text().find("unknown-date"), std::string::npos);
}

TEST(WorkDelete, EndOfInputAbortsAndDryRunDoesNotPrompt) {
    TrackerFixture f;
    // No answer is supplied, so the prompt meets end of input and takes it as a refusal.
    // "Aborted." follows on the prompt's own line.
    f.run(work_command({WorkCommands::Delete{{.issue_id = "ABC-1", .work_id = "123-45"}}}));
    EXPECT_EQ(f.h.out.text(), "Delete work item 123-45 from ABC-1? [y/N] Aborted.\n");
    EXPECT_TRUE(f.targets().empty());

    TrackerFixture g;
    g.h.mode(false, true);
    g.run(work_command({WorkCommands::Delete{{.issue_id = "ABC-1", .work_id = "123-45"}}}));
    EXPECT_EQ(g.h.out.text(), "DRY-RUN: would delete work item 123-45 from ABC-1.\n");
    EXPECT_TRUE(g.targets().empty());
}

}  // namespace
