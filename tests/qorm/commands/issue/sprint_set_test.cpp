/*
 * Tests moving issues to a sprint, which ends in one POST to /api/commands whose `Board {..} {..}`
 * query covers all the given issues. Board and sprint come from the options or, where those are
 * blank, from the configuration. If neither gives a sprint, the command looks up the board by
 * name, reads its sprints and picks the current one. The tests follow these steps on a fake
 * tracker and use the fixture's list of changes to tell writes from reads.
 */
#include "qorm/commands/issue/sprint_set.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm::cli::IssueSprintCommands;
using qorm::cli::IssueSprintSetArgs;
using qorm_test::IssueFixture;
using support::Match;
using support::Reply;

IssueCommands set(IssueSprintSetArgs args) { return {IssueCommands::Sprint{{IssueSprintCommands::Set{std::move(args)}}}}; }

// Boards A and B; B holds the given sprints.
void serve_board(support::FakeTracker& tracker, std::string sprints) {
    // The reads match by path, so their fields and paging do not matter here. Sprints are served
    // for 1-2 alone, so the name B must first be resolved to that id.
    tracker.on("GET", "/api/agiles", Reply::json(200, R"([{"id":"1-1","name":"A"},{"id":"1-2","name":"B"}])"), Match::path);
    tracker.on("GET", "/api/agiles/1-2/sprints", Reply::json(200, std::move(sprints)), Match::path);
    tracker.on("POST", "/api/commands", Reply::json(200, "{}"));
}

TEST(IssueSprintSet, WithoutASprintTakesTheBoardsCurrentOneAndSendsOneCommand) {
    IssueFixture f;
    // No sprint is flagged current, and S3, with the highest id and name, stands in the middle.
    // Picking it therefore cannot come from taking the first or the last row.
    serve_board(f.h.tracker, R"([{"id":"s1","name":"S1"},{"id":"s3","name":"S3"},{"id":"s2","name":"S2"}])");
    f.issue(set({.issue_ids = {"A-1", "A-2"}, .board = "B"}));
    EXPECT_EQ(f.h.out.text(), "Sprint updated for A-1, A-2 -> S3 (B).\n");
    ASSERT_EQ(f.changes(), std::vector<std::string>{"POST /api/commands"});
    EXPECT_EQ(f.h.tracker.requests("POST", "/api/commands").at(0).body,
              R"({"query":"Board {B} {S3}","issues":[{"idReadable":"A-1"},{"idReadable":"A-2"}]})");

    // Dry-run still reads the board to name the sprint, and changes nothing.
    f.h.tracker.clear_journal();
    f.h.out.clear();
    f.h.mode(false, true);
    f.issue(set({.issue_ids = {"A-1", "A-2"}, .board = "B"}));
    EXPECT_EQ(f.h.out.text(), "DRY-RUN: would move A-1, A-2 to sprint S3 on board B.\n");
    EXPECT_TRUE(f.changes().empty());
    EXPECT_EQ(f.h.tracker.requests("GET", "/api/agiles/1-2/sprints").size(), 1u);

    f.h.out.clear();
    // Quiet does not hold back the JSON result, in a dry run either.
    f.h.mode(true, true);
    f.issue(set({.issue_ids = {"A-1", "A-2"}, .board = "B", .json = true}));
    EXPECT_EQ(f.h.out.text(), "{\n  \"issues\": [\n    \"A-1\",\n    \"A-2\"\n  ],\n  \"action\": \"sprint-set\",\n"
                              "  \"board\": \"B\",\n  \"sprint\": \"S3\",\n  \"dry_run\": true,\n  \"ok\": true\n}\n");
    EXPECT_TRUE(f.changes().empty());
}

TEST(IssueSprintSet, BoardAndSprintComeFromTheOptionsThenTheConfiguration) {
    // A blank option falls back to the configuration, while any other text is sent as typed. In
    // the second row ` B ` keeps its spaces inside the braces, giving `{ B }`, and the tab given
    // as sprint yields to Configured.
    const struct {
        const char* config;
        std::optional<std::string> board;
        std::optional<std::string> sprint;
        const char* query;
    } rows[] = {
        {"board_name: Main\ndefault_sprint: Configured\n", "  ", std::nullopt, "Board {Main} {Configured}"},
        {"board_name: Main\ndefault_sprint: Configured\n", " B ", "\t", "Board { B } {Configured}"},
        {"board_name: Main\n", std::nullopt, " S 1 ", "Board {Main} { S 1 }"},
    };
    for (const auto& row : rows) {
        IssueFixture f(row.config);
        f.h.tracker.on("POST", "/api/commands", Reply::json(200, "{}"));
        f.h.mode(true, false);
        f.issue(set({.issue_ids = {"A-1"}, .board = row.board, .sprint = row.sprint}));
        EXPECT_EQ(f.h.out.text(), "");
        // With the sprint already named there is nothing to look up, so the POST is the only
        // request.
        ASSERT_EQ(f.h.tracker.journal().size(), 1u) << row.query;
        EXPECT_EQ(f.h.tracker.journal()[0].body, fmt::format(R"({{"query":"{}","issues":[{{"idReadable":"A-1"}}]}})", row.query));
    }
}

TEST(IssueSprintSet, RefusalsNameTheirCauseAndSendNoChange) {
    // The chain runs from the outermost message to the cause. A blank board is refused early when
    // a sprint must be looked up, but in the fourth row default_sprint makes the lookup needless
    // and the blank board is caught only while applying. Braces delimit the names in the query, so
    // a name containing one is refused, whether it came from the tracker like `S{1}` or from the
    // option like `B}`.
    const struct {
        const char* config;
        std::optional<std::string> board;
        const char* sprints;
        std::vector<std::string> chain;
    } rows[] = {
        {"", "   ", "[]", {"no board specified: pass --board <name> or set `config set board <name>`"}},
        {"", "X", "[]", {"list sprints", "board 'X' not found"}},
        {"", "B", "[]", {"could not determine current sprint for board 'B' (no sprints found); pass --sprint <name>"}},
        {"default_sprint: S\nboard_name: '  '\n", std::nullopt, "[]", {"apply sprint to issues", "board name is required"}},
        {"", "B", R"([{"id":"s1","name":"S{1}","isCurrent":true}])",
         {"apply sprint to issues", "invalid sprint name `S{1}`: it must not contain `{` or `}`"}},
        {"default_sprint: S\n", "B}", "[]",
         {"apply sprint to issues", "invalid board name `B}`: it must not contain `{` or `}`"}},
    };
    for (const auto& row : rows) {
        IssueFixture f(row.config);
        serve_board(f.h.tracker, row.sprints);
        EXPECT_EQ(f.issue_fails(set({.issue_ids = {"A-1"}, .board = row.board})), row.chain);
        EXPECT_EQ(f.h.out.text(), "");
        // The fake tracker would have accepted the POST, so an empty list shows that the command
        // itself held back.
        EXPECT_TRUE(f.changes().empty());
    }
}

}  // namespace
