/*
 * Runs the set-state command against the fake tracker and compares the request body, the output
 * and the errors with exact text. The state arrives as a list of words, which the command joins
 * with a space and sends as the value of the State field.
 */
#include "qorm/commands/issue/set_state.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm_test::IssueFixture;
using support::Reply;

const std::string kStateUpdate = "/api/issues/ABC-1?fields=idReadable,customFields(name,value(name))";

TEST(IssueSetState, SendsPrintsAndReports) {
    IssueFixture f;
    f.h.tracker.on("POST", kStateUpdate, Reply::json(200, "{}"));
    f.issue({IssueCommands::SetState{{.issue_id = "ABC-1", .state = {"In", "Progress"}}}});
    EXPECT_EQ(f.h.tracker.journal().at(0).body,
              R"({"customFields":[{"name":"State","$type":"StateIssueCustomField","value":{"name":"In Progress"}}]})");
    EXPECT_EQ(f.h.out.text(), "State updated for ABC-1 -> In Progress.\n");

    f.h.out.clear();
    // Quiet is on and dry run is off: the JSON result is still printed.
    f.h.mode(true, false);
    f.issue({IssueCommands::SetState{{.issue_id = "ABC-1", .state = {"Open"}, .json = true}}});
    EXPECT_EQ(f.h.out.text(), "{\n  \"issue\": \"ABC-1\",\n  \"action\": \"set-state\",\n  \"state\": \"Open\",\n"
                              "  \"dry_run\": false,\n  \"ok\": true\n}\n");
}

TEST(IssueSetState, ChecksDryRunAndFailure) {
    IssueFixture f;
    // A word made of spaces counts as no state. The empty journal further down covers this refusal
    // as well as the dry run.
    EXPECT_EQ(f.issue_fails({IssueCommands::SetState{{.issue_id = "ABC-1", .state = {"  "}}}}),
              std::vector<std::string>{"state value is required"});
    f.h.mode(false, true);
    f.issue({IssueCommands::SetState{{.issue_id = "ABC-1", .state = {"Done"}}}});
    EXPECT_EQ(f.h.out.text(), "DRY-RUN: would set state of ABC-1 to Done.\n");
    EXPECT_TRUE(f.h.tracker.journal().empty());

    // Dry run has to be switched off again, or the POST would never meet the 403.
    f.h.mode(false, false);
    f.h.tracker.on("POST", kStateUpdate, Reply::status(403, "forbidden"));
    EXPECT_EQ(f.issue_fails({IssueCommands::SetState{{.issue_id = "ABC-1", .state = {"Done"}}}}),
              (std::vector<std::string>{"update state",
                                        fmt::format("HTTP 403 from {}{}: forbidden", f.h.tracker.base_url(), kStateUpdate)}));
    // The journal was empty before this run, so the one entry is the refused POST and a 403 is not
    // retried.
    EXPECT_EQ(f.h.tracker.journal().size(), 1u);
}

}  // namespace
