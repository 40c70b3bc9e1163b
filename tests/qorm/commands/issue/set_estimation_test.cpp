/*
 * Runs the set-estimation command through the shared issue fixture against a fake tracker and pins
 * the request body, the printed text and the errors. A reply is registered first, then the command
 * runs, and then the tracker's journal and the captured output are compared with exact strings.
 * The journal length also shows how many requests were sent.
 */
#include "qorm/commands/issue/set_estimation.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm_test::IssueFixture;
using support::Reply;

const std::string kEstimationUpdate = "/api/issues/ABC-1?fields=idReadable,customFields(name,value(presentation))";

TEST(IssueSetEstimation, SendsMinutesAndReportsANumber) {
    IssueFixture f;
    f.h.tracker.on("POST", kEstimationUpdate, Reply::json(200, "{}"));
    f.issue({IssueCommands::SetEstimation{{.issue_id = "ABC-1", .minutes = 90}}});
    EXPECT_EQ(f.h.tracker.journal().at(0).body,
              R"({"customFields":[{"name":"Estimation","$type":"PeriodIssueCustomField",)"
              R"("value":{"presentation":"90m","$type":"PeriodValue"}}]})");
    EXPECT_EQ(f.h.out.text(), "Estimation updated for ABC-1 -> 90 minutes.\n");

    f.h.out.clear();
    f.h.mode(false, true);
    f.issue({IssueCommands::SetEstimation{{.issue_id = "ABC-1", .minutes = 90}}});
    // 4294967295 is the largest 32-bit unsigned value; the expected JSON shows that it is neither
    // wrapped nor printed as a negative number.
    f.issue({IssueCommands::SetEstimation{{.issue_id = "ABC-1", .minutes = 4294967295u, .json = true}}});
    EXPECT_EQ(f.h.out.text(), "DRY-RUN: would set estimation of ABC-1 to 90 minutes.\n"
                              "{\n  \"issue\": \"ABC-1\",\n  \"action\": \"set-estimation\",\n  \"minutes\": 4294967295,\n"
                              "  \"dry_run\": true,\n  \"ok\": true\n}\n");
    // The one entry is the POST from the first run, so neither dry run sent anything.
    EXPECT_EQ(f.h.tracker.journal().size(), 1u);
}

TEST(IssueSetEstimation, ZeroIsRefusedBeforeTheClient) {
    IssueFixture f;
    // The instance is left without a token, so the minutes message can come out alone only if zero
    // is refused before the client is set up.
    f.h.write_instance("work", f.h.tracker.base_url(), "");
    EXPECT_EQ(f.issue_fails({IssueCommands::SetEstimation{{.issue_id = "ABC-1", .minutes = 0}}}),
              std::vector<std::string>{"minutes must be a positive integer"});
}

TEST(IssueSetEstimation, FailureWithoutDiscoveryOnOtherStatuses) {
    for (const unsigned status : {403u, 500u}) {
        IssueFixture f;
        f.h.tracker.on("POST", kEstimationUpdate, Reply::status(status, "no"));
        EXPECT_EQ(f.issue_fails({IssueCommands::SetEstimation{{.issue_id = "ABC-1", .minutes = 5}}}).at(0),
                  "update estimation");
        // A single entry means that a 403 or 500 ends the command after its POST. The field
        // settings are not read, as they are after a 400 in the set-field tests.
        EXPECT_EQ(f.h.tracker.journal().size(), 1u);
    }
}

}  // namespace
