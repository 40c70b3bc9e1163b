/*
 * Applies one command text to several issues and checks the single request, the printed line and
 * the refusals. Ids and command text go out as typed, with neither trimming nor removal of
 * duplicates. The dry run and the refused inputs share a fixture and must leave the journal empty
 * before the mode is switched to real requests.
 */
#include "qorm/commands/issue/apply.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm_test::IssueFixture;
using support::Reply;

TEST(IssueApply, OneRequestForEveryIdAsTyped) {
    IssueFixture f;
    f.h.tracker.on("POST", "/api/commands", Reply::json(200, "{}"));
    f.issue({IssueCommands::Apply{{.issue_ids = {"A-1", "A-2", "A-1"}, .command = " tag x"}}});
    EXPECT_EQ(f.changes(), std::vector<std::string>{"POST /api/commands"});
    EXPECT_EQ(f.h.tracker.journal().at(0).body,
              R"({"query":" tag x","issues":[{"idReadable":"A-1"},{"idReadable":"A-2"},{"idReadable":"A-1"}]})");
    EXPECT_EQ(f.h.out.text(), "Applied ` tag x` to A-1, A-2, A-1.\n");
}

TEST(IssueApply, DryRunAndFailures) {
    IssueFixture f;
    f.h.mode(false, true);
    f.issue({IssueCommands::Apply{{.issue_ids = {"A-1", "A-2", "A-1"}, .command = "fix"}}});
    EXPECT_EQ(f.h.out.text(), "DRY-RUN: would POST /api/commands with `fix` on 3 issue(s): A-1, A-2, A-1\n");
    // Both inputs are wrong here, and the command is reported first; spaces and tabs alone count
    // as no command. These checks hold under dry run too.
    EXPECT_EQ(f.issue_fails({IssueCommands::Apply{{.issue_ids = {}, .command = " \t"}}}),
              std::vector<std::string>{"--command is required"});
    EXPECT_EQ(f.issue_fails({IssueCommands::Apply{{.issue_ids = {}, .command = "fix"}}}),
              std::vector<std::string>{"at least one issue id is required"});
    EXPECT_TRUE(f.h.tracker.journal().empty());

    // From here requests are sent, so the tracker's refusal appears below the step that names the
    // command.
    f.h.mode(false, false);
    f.h.tracker.on("POST", "/api/commands", Reply::status(400, "unknown command"));
    EXPECT_EQ(f.issue_fails({IssueCommands::Apply{{.issue_ids = {"A-1"}, .command = "fix"}}}),
              (std::vector<std::string>{
                  "apply `fix`", fmt::format("HTTP 400 from {}/api/commands: unknown command", f.h.tracker.base_url())}));
}

}  // namespace
