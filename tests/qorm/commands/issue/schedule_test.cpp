/*
 * Covers the schedule subcommand, which writes a start day, a due day or both into date fields of
 * an issue. Each day is turned into milliseconds at midnight UTC and sent in its own POST, start
 * before due, and the confirmation is printed only after the writes succeed. Since the two writes
 * are separate requests, a failure on the first must keep the second from being sent. Dry-run
 * prints the texts as typed without converting them.
 */
#include "qorm/commands/issue/schedule.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm_test::IssueFixture;
using support::Reply;

// The full target with its query, which the command has to request exactly.
const std::string kScheduleUpdate = "/api/issues/A-1?fields=idReadable,customFields(name,value)";

TEST(IssueSchedule, DueDayAloneSendsMidnightUtc) {
    IssueFixture f;
    f.h.tracker.on("POST", kScheduleUpdate, Reply::json(200, "{}"));
    f.issue({IssueCommands::Schedule{{.issue_id = "A-1", .due_date = "2024-05-31"}}});
    ASSERT_EQ(f.h.tracker.journal().size(), 1u);
    // 1717113600000 is 2024-05-31 00:00 UTC in milliseconds; a local-time conversion would shift
    // it on machines in other zones.
    EXPECT_EQ(f.h.tracker.journal().at(0).body,
              R"({"customFields":[{"name":"Due date","$type":"DateIssueCustomField","value":1717113600000}]})");
    EXPECT_EQ(f.h.out.text(), "Scheduled A-1 (Due date=2024-05-31).\n");
}

TEST(IssueSchedule, BothDaysStartFirstWithNamedField) {
    IssueFixture f;
    f.h.tracker.on("POST", kScheduleUpdate, Reply::json(200, "{}"));
    // Only the start field is renamed, so the due day also shows that its default name stays in
    // use.
    f.issue({IssueCommands::Schedule{
        {.issue_id = "A-1", .start_date = "2024-05-01", .due_date = "2024-05-31", .start_field = "Kickoff"}}});
    ASSERT_EQ(f.h.tracker.journal().size(), 2u);
    EXPECT_NE(f.h.tracker.journal().at(0).body.find(R"("name":"Kickoff")"), std::string::npos);
    // 2024-05-01 00:00 UTC, which is 30 days of 86400000 ms before the due value.
    EXPECT_NE(f.h.tracker.journal().at(0).body.find("1714521600000"), std::string::npos);
    EXPECT_NE(f.h.tracker.journal().at(1).body.find(R"("name":"Due date")"), std::string::npos);
    EXPECT_EQ(f.h.out.text(), "Scheduled A-1 (Kickoff=2024-05-01, Due date=2024-05-31).\n");
}

TEST(IssueSchedule, DryRunShowsTextsUnchangedAndSendsNothing) {
    IssueFixture f;
    f.h.mode(false, true);
    // "soon" is no date, yet it is accepted here because the text is parsed only on the way to a
    // real write.
    f.issue({IssueCommands::Schedule{{.issue_id = "A-1", .start_date = "soon"}}});
    f.issue({IssueCommands::Schedule{{.issue_id = "A-1", .due_date = "2024-05-31", .json = true}}});
    EXPECT_EQ(f.h.out.text(), "DRY-RUN: would set Start date=soon on A-1.\n"
                              "{\n  \"issue\": \"A-1\",\n  \"action\": \"schedule\",\n  \"fields\": [\n    {\n"
                              "      \"field\": \"Due date\",\n      \"date\": \"2024-05-31\"\n    }\n  ],\n"
                              "  \"dry_run\": true,\n  \"ok\": true\n}\n");
    EXPECT_TRUE(f.h.tracker.journal().empty());
}

TEST(IssueSchedule, RefusalsAndFailures) {
    {
        IssueFixture f;
        f.h.write_instance("work", f.h.tracker.base_url(), "");
        // The token is empty too, but the missing dates are reported: this check runs before the
        // client is set up.
        EXPECT_EQ(f.issue_fails({IssueCommands::Schedule{{.issue_id = "A-1"}}}),
                  std::vector<std::string>{"pass at least one of --start-date / --due-date"});
    }
    {
        // A bad start day stops before either field is written.
        IssueFixture f;
        const auto chain = f.issue_fails(
            {IssueCommands::Schedule{{.issue_id = "A-1", .start_date = "2024-13-01", .due_date = "2024-05-31"}}});
        // The context names the field being set, so the user can tell which of the two days was
        // refused. Month 13 fails during conversion, before a request exists.
        EXPECT_EQ(chain.at(0), "set Start date on A-1");
        EXPECT_TRUE(f.h.tracker.journal().empty());
        EXPECT_EQ(f.h.out.text(), "");
    }
    {
        IssueFixture f;
        f.h.tracker.on("POST", kScheduleUpdate, Reply::status(500, "no"));
        const auto chain = f.issue_fails(
            {IssueCommands::Schedule{{.issue_id = "A-1", .start_date = "2024-05-01", .due_date = "2024-05-31"}}});
        EXPECT_EQ(chain.at(0), "set Start date on A-1");
        // The single entry is the refused start write; the due day is not attempted after it.
        EXPECT_EQ(f.h.tracker.journal().size(), 1u);
        EXPECT_EQ(f.h.out.text(), "");
    }
}

}  // namespace
