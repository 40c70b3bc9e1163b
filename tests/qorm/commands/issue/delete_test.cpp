/*
 * Checks when the delete command asks for confirmation, which answers let the request through, and
 * what is printed. Answers are queued as input lines on the fixture before the command runs, and
 * the tracker's record shows whether a DELETE went out.
 */
#include "qorm/commands/issue/delete.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm_test::IssueFixture;
using support::Reply;

TEST(IssueDelete, TheAnswerDecides) {
    // Case and surrounding blanks are ignored, but the whole answer must be y or yes, so "yes
    // please" aborts. End of input aborts as well.
    const std::pair<std::optional<std::string>, bool> rows[] = {
        {"y", true}, {"Y", true}, {"YES", true}, {" yes\t", true},
        {"n", false}, {"no", false}, {"yes please", false}, {"", false}, {std::nullopt, false},
    };
    // Quiet drops the line that confirms the deletion, but the question and "Aborted." still
    // appear.
    for (const bool quiet : {false, true}) {
        for (const auto& [answer, deletes] : rows) {
            IssueFixture f;
            f.h.mode(quiet, false);
            // For nullopt no line is queued, so the prompt meets the end of input.
            if (answer) f.h.lines.push_back(*answer);
            f.h.tracker.on("DELETE", "/api/issues/A%201", Reply::json(200, ""));
            f.issue({IssueCommands::Delete{{.issue_id = "A 1"}}});
            const std::string after = deletes ? (quiet ? "" : "Deleted issue A 1.\n") : "Aborted.\n";
            EXPECT_EQ(f.h.out.text(), "Delete issue A 1? [y/N] " + after) << answer.value_or("EOF");
            EXPECT_EQ(f.changes(), deletes ? std::vector<std::string>{"DELETE /api/issues/A%201"}
                                           : std::vector<std::string>{});
        }
    }
}

TEST(IssueDelete, YesAndDryRunAskNothing) {
    IssueFixture f;
    f.h.tracker.on("DELETE", "/api/issues/A-1", Reply::json(200, ""));
    f.issue({IssueCommands::Delete{{.issue_id = "A-1", .yes = true}}});
    EXPECT_EQ(f.h.out.text(), "Deleted issue A-1.\n");

    f.h.out.clear();
    f.h.mode(false, true);
    f.h.lines.push_back("y");
    // The queued "y" must still be there afterwards, which proves that a dry run reads no answer.
    // Its message shows the raw id, not the encoded path.
    f.issue({IssueCommands::Delete{{.issue_id = "A/1"}}});
    EXPECT_EQ(f.h.out.text(), "DRY-RUN: would DELETE /api/issues/A/1\n");
    EXPECT_EQ(f.h.lines.size(), 1u);
    EXPECT_EQ(f.changes(), std::vector<std::string>{"DELETE /api/issues/A-1"});
}

TEST(IssueDelete, FailureUnderItsContext) {
    IssueFixture f;
    f.h.tracker.on("DELETE", "/api/issues/A-1", Reply::status(404, "gone"));
    EXPECT_EQ(f.issue_fails({IssueCommands::Delete{{.issue_id = "A-1", .yes = true}}}),
              (std::vector<std::string>{"delete A-1",
                                        fmt::format("HTTP 404 from {}/api/issues/A-1: gone", f.h.tracker.base_url())}));
    EXPECT_EQ(f.h.out.text(), "");
}

}  // namespace
