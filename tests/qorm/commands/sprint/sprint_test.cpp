/*
 * Exercises the list, current, create and update sprint commands against a fake tracker that
 * serves two boards. A board name is resolved to its id through the board list, and sprints are
 * then read from or posted under that id. The tests compare printed text, request bodies and error
 * chains, and use the recorded requests to show when a command stops before reaching the tracker.
 * Quiet and dry-run modes are set on the harness before the command runs.
 */
#include "qorm/commands/sprint/sprint.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorm/commands/tracker_fixture.hpp"

namespace {

using qorm::cli::SprintCommands;
using qorm::commands::ConfigChoice;
using qorm::commands::Context;
using qorm_test::TrackerFixture;
using support::Match;
using support::Reply;

// The slash in the id b/1 makes the encoding visible: it has to appear as b%2F1 in every sprint
// path, or it would split into two segments.
constexpr const char* kBoards = R"([{"id":"b/1","name":"B"},{"id":"b2","name":"Other"}])";
// Both rows are partial on purpose of coverage: neither has "archived", and S2 has no dates
// either.
constexpr const char* kSprintRows =
    R"([{"id":"s1","name":"S1","isCurrent":false,"start":1000,"finish":2000},{"id":"s2","name":"S2","isCurrent":true}])";
constexpr const char* kSprintFields = "id,name,isCurrent,start,finish,archived";

auto sprint_command(SprintCommands cmd) {
    return [cmd](const Context& ctx, ConfigChoice choice) { return qorm::commands::sprint::run(ctx, cmd, choice); };
}

// Both routes answer GET and ignore the query string. Tests that create or update add their own
// POST route on top.
void serve_board(TrackerFixture& f, const std::string& sprints = kSprintRows) {
    f.h.tracker.on("GET", "/api/agiles", Reply::json(200, kBoards), Match::path);
    f.h.tracker.on("GET", "/api/agiles/b%2F1/sprints", Reply::json(200, sprints), Match::path);
}

TEST(SprintList, MarksTheTrackersCurrentSprints) {
    TrackerFixture f;
    serve_board(f);
    f.run(sprint_command({SprintCommands::List{{.board = "B"}}}));
    EXPECT_EQ(f.h.out.text(), "Sprints in board 'B':\n  S1\n* S2 [current]\n");
    EXPECT_EQ(f.targets().back(), fmt::format("/api/agiles/b%2F1/sprints?fields={}&$top=100&$skip=0", kSprintFields));

    TrackerFixture empty;
    serve_board(empty, "[]");
    empty.run(sprint_command({SprintCommands::List{{.board = "B"}}}));
    empty.run(sprint_command({SprintCommands::List{{.board = "B", .json = true}}}));
    // Both runs write to the same buffer: the text form leaves only its heading, and the JSON form
    // adds an empty array.
    EXPECT_EQ(empty.h.out.text(), "Sprints in board 'B':\n[]\n");
}

TEST(SprintList, BoardFromTheOptionOrTheConfiguration) {
    struct Case {
        std::optional<std::string> board;
        std::string config;
        std::vector<std::string> chain;  // empty: lists board B
    };
    // A blank option counts as not given and falls back to the configuration. A name with spaces
    // around it is not trimmed, so ' B ' is looked up literally and fails even though the
    // configured board exists.
    const Case cases[] = {
        {"   ", "board_name: B\n", {}},
        {std::nullopt, "board_name: B\n", {}},
        {"   ", "", {"no board specified: pass --board <name> or set `config set board <name>`"}},
        {" B ", "board_name: B\n", {"list sprints", "board ' B ' not found"}},
    };
    for (const auto& c : cases) {
        TrackerFixture f(c.config);
        serve_board(f);
        const auto command = sprint_command({SprintCommands::List{{.board = c.board}}});
        if (c.chain.empty()) {
            f.run(command);
            EXPECT_TRUE(f.h.out.text().starts_with("Sprints in board 'B':\n"));
            continue;
        }
        EXPECT_EQ(f.fail(command), c.chain);
        EXPECT_EQ(f.h.out.text(), "");
        // A chain of one entry means no board was known and nothing was sent. The two-entry chain
        // comes from a lookup that did reach the tracker.
        EXPECT_EQ(f.targets().empty(), c.chain.size() == 1);
    }
}

TEST(SprintCurrent, RuleAtTheContextsClockOrNone) {
    TrackerFixture f;
    serve_board(f, R"([{"id":"s1","name":"S1","start":1000,"finish":2000},{"id":"s9","name":"S9"}])");
    // Neither row carries isCurrent, so the clock decides. 1500 ms lies between S1's start of 1000
    // and finish of 2000; 5000 lies past it, and the undated S9 is reported.
    for (const std::int64_t now : {1500, 5000}) {
        // The context is built here and not by the fixture's run, which makes its own and would
        // leave no chance to replace the clock.
        auto ctx = f.h.context();
        ctx.now = [now] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(now)); };
        f.h.run(qorm::commands::sprint::run(ctx, {SprintCommands::Current{{.board = "B"}}}, f.choice()));
    }
    EXPECT_EQ(f.h.out.text(), "Current sprint for board 'B': S1\nCurrent sprint for board 'B': S9\n");

    TrackerFixture empty;
    serve_board(empty, "[]");
    empty.run(sprint_command({SprintCommands::Current{{.board = "B"}}}));
    empty.run(sprint_command({SprintCommands::Current{{.board = "B", .json = true}}}));
    // An empty board is not an error: the text form prints a sentence and the JSON form prints
    // null.
    EXPECT_EQ(empty.h.out.text(), "No sprints found for board 'B'.\nnull\n");
}

// The start is midnight UTC on 2024-02-01 in milliseconds, the same value the create test expects
// from its --start date.
constexpr const char* kCreated = R"({"id":"s3","name":"S3","isCurrent":false,"start":1706745600000,"archived":false})";

TEST(SprintCreate, PostsToTheBoardAndReportsEvenWhenQuiet) {
    TrackerFixture f;
    // The first flag is quiet and the second is dry run.
    f.h.mode(true, false);
    serve_board(f);
    f.h.tracker.on("POST", "/api/agiles/b%2F1/sprints", Reply::json(200, kCreated), Match::path);
    f.run(sprint_command({SprintCommands::Create{{.board = "B", .name = "S3", .start = "2024-02-01"}}}));
    EXPECT_EQ(f.h.out.text(), "Created sprint 'S3' on board 'B'.\n");
    // The sprint list shares this path, so the requests are filtered by method before counting.
    const auto posts = f.h.tracker.requests("POST", "/api/agiles/b%2F1/sprints");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target, fmt::format("/api/agiles/b%2F1/sprints?fields={}", kSprintFields));
    // No finish was given, so the body has no such key, not even a null.
    EXPECT_EQ(posts[0].body, R"({"name":"S3","start":1706745600000})");
}

TEST(SprintCreateUpdate, RefusedBeforeAnyRequest) {
    using Create = SprintCommands::Create;
    using Update = SprintCommands::Update;
    // 2024-1-05 lacks the two-digit month, while 2024-02-30 has the right shape but is no real
    // day. Date errors are headed by the option, the others by the command. A blank name is
    // refused even when a valid start comes with it.
    const std::pair<SprintCommands, std::vector<std::string>> cases[] = {
        {{Create{{.board = "B", .name = "S3", .start = "2024-1-05"}}},
         {"--start", "expected YYYY-MM-DD, got `2024-1-05`"}},
        {{Create{{.board = "B", .name = "S3", .finish = "2024-02-30"}}},
         {"--finish", "expected YYYY-MM-DD, got `2024-02-30`"}},
        {{Create{{.board = "B", .name = "   "}}}, {"create sprint", "sprint name is required"}},
        {{Update{{.sprint = "S2", .board = "B"}}},
         {"update sprint", "nothing to update: pass at least one of --name, --start, --finish"}},
        {{Update{{.sprint = "S2", .board = "B", .name = ""}}}, {"update sprint", "sprint name is required"}},
        {{Update{{.sprint = "S2", .board = "B", .name = " ", .start = "2024-02-01"}}},
         {"update sprint", "sprint name is required"}},
    };
    // Dry run must refuse the same input with the same errors. One fixture takes all the cases, so
    // the empty target list afterwards covers every one of them, board lookups included.
    for (const bool dry_run : {false, true}) {
        TrackerFixture f;
        f.h.mode(false, dry_run);
        serve_board(f);
        for (const auto& [command, chain] : cases) EXPECT_EQ(f.fail(sprint_command(command)), chain);
        EXPECT_TRUE(f.targets().empty());
        EXPECT_EQ(f.h.out.text(), "");
    }
}

TEST(SprintUpdate, PostsOnlyWhatIsGivenToTheNamedSprint) {
    TrackerFixture f("board_name: B\n");
    serve_board(f);
    f.h.tracker.on("POST", "/api/agiles/b%2F1/sprints/s2",
                   Reply::json(200, R"({"id":"s2","name":"S2b","isCurrent":true,"archived":true})"), Match::path);
    // No board is passed, so the configured one applies. The sprint is given by name, S2, and the
    // POST path uses its id, s2.
    f.run(sprint_command({SprintCommands::Update{{.sprint = "S2", .name = "S2b"}}}));
    f.run(sprint_command({SprintCommands::Update{{.sprint = "S2", .finish = "2024-02-01", .json = true}}}));
    const auto posts = f.h.tracker.requests("POST", "/api/agiles/b%2F1/sprints/s2");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body, R"({"name":"S2b"})");
    // The second update gives only a finish date, so the body carries neither a name nor the
    // current start.
    EXPECT_EQ(posts[1].body, R"({"finish":1706745600000})");
    EXPECT_EQ(f.h.out.text(), "Updated sprint 'S2b' on board 'B'.\n"
                              "{\n  \"id\": \"s2\",\n  \"name\": \"S2b\",\n  \"isCurrent\": true,\n  \"start\": null,\n"
                              "  \"finish\": null,\n  \"archived\": true\n}\n");
}

TEST(SprintCreateUpdate, DryRunDescribesTheRequestAndSendsNothing) {
    TrackerFixture f;
    f.h.mode(false, true);
    serve_board(f);
    f.run(sprint_command({SprintCommands::Create{{.board = "B", .name = "S3", .start = "2024-02-01"}}}));
    f.run(sprint_command({SprintCommands::Update{{.sprint = "S2", .board = "B", .name = "S2b"}}}));
    // The update line says S2, the name as typed, since no reply exists to take a name from.
    EXPECT_EQ(f.h.out.text(),
              "DRY-RUN: would create sprint 'S3' on board 'B' with {\"name\":\"S3\",\"start\":1706745600000}\n"
              "DRY-RUN: would update sprint 'S2' on board 'B' with {\"name\":\"S2b\"}\n");

    // Not even the board or sprint lookups are sent, so a dry run does not show that those names
    // exist.
    EXPECT_TRUE(f.targets().empty());

    TrackerFixture json;
    json.h.mode(false, true);
    // With JSON, a dry run prints a record in place of the DRY-RUN sentence, with the would-be
    // request body nested under "body".
    json.run(sprint_command({SprintCommands::Update{{.sprint = "S2", .board = "B", .start = "2024-02-01", .json = true}}}));
    EXPECT_EQ(base::json::Raw::parse(json.h.out.text()).dump(),
              R"({"board":"B","action":"sprint-update","sprint":"S2","body":{"start":1706745600000},)"
              R"("dry_run":true,"ok":true})");
    EXPECT_TRUE(json.targets().empty());

    // Quiet silences the dry-run description, whereas a real create still reports its result under
    // quiet.
    TrackerFixture quiet;
    quiet.h.mode(true, true);
    quiet.run(sprint_command({SprintCommands::Create{{.board = "B", .name = "S3"}}}));
    EXPECT_EQ(quiet.h.out.text(), "");
    EXPECT_TRUE(quiet.targets().empty());
}

}  // namespace
