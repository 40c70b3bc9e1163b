/*
 * Tests the update command, which sends changes along two paths. Summary and description go
 * together in a POST to the issue, while state, priority, type and assignee are joined into one
 * text command for /api/commands. The issue POST comes first, and if it fails the command is not
 * sent. The tests cover the command text, the order and bodies of the requests, the dry-run plan
 * and the errors.
 */
#include "qorm/commands/issue/update.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm::cli::IssueUpdateArgs;
using qorm::commands::issue::update::build_field_command;
using qorm_test::IssueFixture;
using support::Reply;

// Part of the expected target of the issue POST, which the routes and the list of changes compare
// in full.
constexpr const char* kUpdateFields =
    "?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name))";

TEST(IssueUpdate, FieldCommand) {
    // The parts follow a fixed order of state, priority, type and assignee, joined by one space.
    // An empty state adds nothing, and values are not trimmed, so ` Open ` gives `state  Open
    // priority` with doubled spaces.
    const std::pair<IssueUpdateArgs, const char*> rows[] = {
        {{}, ""},
        {{.state = ""}, ""},
        {{.state = "In Progress", .assignee = "me"}, "state In Progress for me"},
        {{.state = " Open ", .priority = "Major", .issue_type = "Bug", .assignee = "unassigned"},
         "state  Open  priority Major type Bug for unassigned"},
        {{.priority = "Minor"}, "priority Minor"},
    };
    for (const auto& [args, command] : rows) EXPECT_EQ(build_field_command(args), command);
}

TEST(IssueUpdate, TopLevelFieldsThenTheCommand) {
    IssueFixture f;
    // The slash in A/1 is sent as %2F to keep the id in one path segment; in the body of the
    // command the id stays as typed.
    const std::string issue = std::string("/api/issues/A%2F1") + kUpdateFields;
    f.h.tracker.on("POST", issue, Reply::json(200, R"({"idReadable":"A/1"})"));
    f.h.tracker.on("POST", "/api/commands", Reply::json(200, "{}"));
    // An empty summary counts as given: it is sent as an empty string and reported as updated,
    // unlike an empty state, which is left out of the command.
    f.issue({IssueCommands::Update{
        {.issue_id = "A/1", .summary = "", .description = "d", .state = "Open", .assignee = "me", .json = true}}});
    EXPECT_EQ(f.changes(), (std::vector<std::string>{"POST " + issue, "POST /api/commands"}));
    const auto journal = f.h.tracker.journal();
    EXPECT_EQ(journal[0].body, R"({"summary":"","description":"d"})");
    EXPECT_EQ(journal[1].body, R"({"query":"state Open for me","issues":[{"idReadable":"A/1"}]})");
    EXPECT_EQ(f.h.out.text(),
              "{\n  \"id\": \"A/1\",\n  \"command\": \"state Open for me\",\n  \"summary_updated\": true,\n"
              "  \"description_updated\": true\n}\n");
}

TEST(IssueUpdate, WhatIsSentAndPrinted) {
    // An empty state on its own passes the check for missing fields but yields an empty command.
    // The first two rows therefore succeed without a request, and the JSON reports that nothing
    // was updated.
    const struct {
        IssueUpdateArgs args;
        std::vector<std::string> changes;
        const char* out;
    } rows[] = {
        {{.issue_id = "A-1", .state = ""}, {}, "Updated A-1.\n"},
        {{.issue_id = "A-1", .state = "", .json = true},
         {},
         "{\n  \"id\": \"A-1\",\n  \"command\": \"\",\n  \"summary_updated\": false,\n  \"description_updated\": false\n}\n"},
        {{.issue_id = "A-1", .priority = "Major"}, {"POST /api/commands"}, "Updated A-1.\n"},
    };
    for (const auto& row : rows) {
        IssueFixture f;
        f.h.tracker.on("POST", "/api/commands", Reply::json(200, "{}"));
        f.issue({IssueCommands::Update{row.args}});
        EXPECT_EQ(f.changes(), row.changes);
        EXPECT_EQ(f.h.out.text(), row.out);
    }
}

TEST(IssueUpdate, EmptyDescriptionFileCounts) {
    IssueFixture f;
    // An empty file still counts as a given description, so the POST carries an empty string and
    // does not leave the key out.
    const auto empty = f.h.home() / "empty.md";
    qorm_test::write_text(empty, "");
    f.h.tracker.on("POST", std::string("/api/issues/A-1") + kUpdateFields, Reply::json(200, R"({"idReadable":"A-1"})"));
    f.issue({IssueCommands::Update{{.issue_id = "A-1", .description_file = empty.string()}}});
    EXPECT_EQ(f.h.tracker.journal().at(0).body, R"({"description":""})");
}

TEST(IssueUpdate, DryRunPlanWithoutJson) {
    // In a dry run the json flag has no effect: the plan is printed as text, and quiet suppresses
    // it altogether.
    for (const bool quiet : {false, true}) {
        IssueFixture f;
        f.h.mode(quiet, true);
        f.issue({IssueCommands::Update{
            {.issue_id = "A 1", .summary = "s", .description = "d", .state = "Open", .assignee = "me", .json = true}}});
        // The plan is meant for reading, so it shows the id unencoded and gives summary and
        // description a line each, although a live run sends both in one POST.
        EXPECT_EQ(f.h.out.text(), quiet ? ""
                                        : "DRY-RUN: would update A 1\n"
                                          "  - POST /api/issues/A 1 with new summary\n"
                                          "  - POST /api/issues/A 1 with new description\n"
                                          "  - POST /api/commands with `state Open for me`\n");
        EXPECT_TRUE(f.h.tracker.journal().empty());
    }
}

TEST(IssueUpdate, Failures) {
    IssueFixture f;
    EXPECT_EQ(f.issue_fails({IssueCommands::Update{{.issue_id = "A-1"}}}),
              std::vector<std::string>{"no fields to update: pass --summary, --description, --description-file, "
                                       "--state, --priority, --type, or --assignee"});
    const std::string issue = std::string("/api/issues/A-1") + kUpdateFields;
    f.h.tracker.on("POST", issue, Reply::status(403, "no"));
    EXPECT_EQ(f.issue_fails({IssueCommands::Update{{.issue_id = "A-1", .summary = "s", .state = "Open"}}}),
              (std::vector<std::string>{"update top-level fields",
                                        fmt::format("HTTP 403 from {}{}: no", f.h.tracker.base_url(), issue)}));
    // A state was given too, but the refused issue POST ends the run before /api/commands is
    // reached.
    EXPECT_EQ(f.changes(), std::vector<std::string>{"POST " + issue});

    // The new reply takes the place of the 403 for the same target, so this run gets past the
    // first step.
    f.h.tracker.on("POST", issue, Reply::json(200, R"({"idReadable":"A-1"})"));
    f.h.tracker.on("POST", "/api/commands", Reply::status(400, "bad"));
    // By now the issue POST has succeeded, so a refused command fails a run whose summary was
    // already sent. The error names the command alone, and no success line is printed.
    EXPECT_EQ(f.issue_fails({IssueCommands::Update{{.issue_id = "A-1", .summary = "s", .state = "Open"}}}),
              (std::vector<std::string>{"apply command `state Open`",
                                        fmt::format("HTTP 400 from {}/api/commands: bad", f.h.tracker.base_url())}));
    EXPECT_EQ(f.h.out.text(), "");
}

}  // namespace
