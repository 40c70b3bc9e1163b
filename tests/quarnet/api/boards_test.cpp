/*
 * Checks board and sprint calls against a scripted tracker. Each test registers replies by method
 * and target, runs one or more calls through the session, then compares the result or error with
 * what is expected, often along with the journal of requests that reached the tracker. A reply has
 * to be registered before the call that needs it. Calls that take a board name read the board list
 * first, so their own requests come after that GET. Targets are spelled out in full, so a change
 * in field lists, paging or percent-encoding shows up here.
 */
#include "quarnet/api/boards.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "quarnet/api/error.hpp"
#include "support/tracker_session.hpp"

namespace {

using quarnet::api::ApiError;

// First page of the board list. A later page differs only in its $skip value, which moves on by
// 100.
constexpr const char* kBoards = "/api/agiles?fields=id,name&$top=100&$skip=0";
// Used for the listing targets as well as the create and update POSTs, so a change here moves the
// expected targets of all three together.
constexpr const char* kSprintFields = "id,name,isCurrent,start,finish,archived";

// The board id is inserted as given, so callers pass it already encoded: b/1 has to be written
// b%2F1.
std::string sprints_page(std::string_view board, int skip) {
    return fmt::format("/api/agiles/{}/sprints?fields={}&$top=100&$skip={}", board, kSprintFields, skip);
}

// Two boards are named Team so that a test can tell the first match from a later one, and b/1
// holds a slash so that paths show whether ids are encoded. Three rows are fewer than the page
// size of 100, so the list ends after one request.
void serve_boards(support::TrackerSession& s) {
    s.tracker.on("GET", kBoards,
                 support::Reply::json(200, R"([{"id":"b/1","name":"Team"},{"id":"b2","name":"Team"},)"
                                           R"({"id":"b3","name":"Main"}])"));
}

// Returns a copy of the caught error so that a test can check both its kind and its text. Other
// exception types pass through to the test framework. If nothing is thrown, the failure is
// recorded and a placeholder is returned so that the caller's checks can still run.
ApiError api_error(const std::function<void()>& call) {
    try {
        call();
    } catch (const ApiError& e) {
        return e;
    }
    ADD_FAILURE() << "no ApiError";
    return ApiError::invalid("");
}

TEST(BoardLookup, ExactNameFirstMatch) {
    support::TrackerSession s;
    serve_boards(s);
    EXPECT_EQ(s.run(quarnet::api::resolve_board(s.client(), "Team")).id, "b/1");
    EXPECT_EQ(s.run(quarnet::api::resolve_board(s.client(), "Main")).id, "b3");
    // Neither a difference in case nor a blank at either end is forgiven, and the message quotes
    // the name exactly as it was asked for.
    for (const std::string wanted : {"team", " Team", "Team "}) {
        const auto e = api_error([&] { s.run(quarnet::api::resolve_board(s.client(), wanted)); });
        EXPECT_EQ(e.kind(), ApiError::Kind::BoardNotFound);
        EXPECT_EQ(std::string(e.what()), fmt::format("board '{}' not found", wanted));
    }
}

TEST(BoardLookup, ExactlyOneHundredBoardsCostTwoPages) {
    std::string rows;
    for (int i = 0; i < 100; ++i) {
        // Doubled braces are fmt's escape for literal ones. For i = 1 this appends
        // ,{"id":"b1","name":"B1"}, and only the first row goes without the leading comma.
        rows += fmt::format(R"({}{{"id":"b{}","name":"B{}"}})", i == 0 ? "" : ",", i, i);
    }
    support::TrackerSession s;
    s.tracker.on("GET", kBoards, support::Reply::json(200, "[" + rows + "]"));
    // A full page cannot show whether more rows follow, so exactly 100 boards need this second
    // request, and its empty array ends the paging.
    s.tracker.on("GET", "/api/agiles?fields=id,name&$top=100&$skip=100", support::Reply::json(200, "[]"));
    EXPECT_EQ(s.run(quarnet::api::list_boards(s.client())).size(), 100u);
    EXPECT_EQ(s.tracker.journal().size(), 2u);
}

TEST(SprintListing, PagesOfTheBoardWithArchivedAsked) {
    std::string rows;
    for (int i = 0; i < 100; ++i) {
        rows += fmt::format(R"({}{{"id":"s{}","name":"Sprint {}","archived":{}}})", i == 0 ? "" : ",", i, i,
                            i == 0 ? "true" : "false");
    }
    support::TrackerSession s;
    serve_boards(s);
    // Team resolves to the first board of that name, b/1, whose slash must not split the path.
    s.tracker.on("GET", sprints_page("b%2F1", 0), support::Reply::json(200, "[" + rows + "]"));
    s.tracker.on("GET", sprints_page("b%2F1", 100), support::Reply::json(200, "[]"));

    const auto sprints = s.run(quarnet::api::list_sprints(s.client(), "Team"));
    ASSERT_EQ(sprints.size(), 100u);
    // Only row 0 was served as archived, so ignoring the key or setting it for every row would
    // fail one of these two checks.
    EXPECT_TRUE(sprints[0].archived);
    EXPECT_FALSE(sprints[1].archived);
    const auto journal = s.tracker.journal();
    ASSERT_EQ(journal.size(), 3u);
    // Entry 0 is the board lookup, so the sprint pages start at entry 1.
    EXPECT_EQ(journal[1].target, sprints_page("b%2F1", 0));
    EXPECT_EQ(journal[2].target, sprints_page("b%2F1", 100));
}

TEST(SprintListing, AFailedSecondPageFailsTheList) {
    std::string rows;
    for (int i = 0; i < 100; ++i) {
        rows += fmt::format(R"({}{{"id":"s{}","name":"S"}})", i == 0 ? "" : ",", i);
    }
    support::TrackerSession s;
    // fetch_all_sprints takes a board id, not a name, so no board list is served here.
    s.tracker.on("GET", sprints_page("b3", 0), support::Reply::json(200, "[" + rows + "]"));
    s.tracker.on("GET", sprints_page("b3", 100), support::Reply::status(404, "gone"));
    // The 100 sprints already read are not handed back as a partial list; the 404 of the second
    // page reaches the caller as an exception.
    EXPECT_THROW(s.run(quarnet::api::fetch_all_sprints(s.client(), "b3")), quarnet::client::ClientError);
}

TEST(IssueSprints, OnePageWithTheEncodedIdAndArchivedRead) {
    support::TrackerSession s;
    s.tracker.on("GET", "/api/issues/A%20B-1/sprints?fields=id,name,isCurrent,start,finish,archived&$top=100&$skip=0",
                 support::Reply::json(200, R"([{"id":"1","name":"S1","archived":true,"start":5},)"
                                           R"({"id":"2","name":"S2","isCurrent":true}])"));
    const auto sprints = s.run(quarnet::api::list_issue_sprints(s.client(), "A B-1"));
    ASSERT_EQ(sprints.size(), 2u);
    // Keys missing from a row read as defaults: the first sprint has no finish, which stays empty,
    // and the second has no archived, which reads as false.
    EXPECT_TRUE(sprints[0].archived);
    EXPECT_EQ(sprints[0].start, 5);
    EXPECT_FALSE(sprints[0].finish);
    EXPECT_TRUE(sprints[1].is_current);
    EXPECT_FALSE(sprints[1].archived);
    EXPECT_EQ(s.tracker.journal().size(), 1u);
}

TEST(SprintBody, KeysInOrderOnlyWhenGiven) {
    using quarnet::api::build_sprint_body;
    // Only nullopt leaves a key out. An empty name and a negative finish are values like others
    // and are written. The dumps are compared as text, so the order name, start, finish counts
    // too.
    EXPECT_EQ(build_sprint_body(std::nullopt, std::nullopt, std::nullopt).dump(), "{}");
    EXPECT_EQ(build_sprint_body(" Q3 ", 1, 2).dump(), R"({"name":" Q3 ","start":1,"finish":2})");
    EXPECT_EQ(build_sprint_body("", std::nullopt, -5).dump(), R"({"name":"","finish":-5})");
}

// archived is true here because a missing key would read as false, so the create test can tell
// that the reply was really parsed.
constexpr const char* kSprintReply = R"({"id":"s9","name":" Q3 ","isCurrent":false,"archived":true})";

TEST(CreateSprint, PostsTheUntrimmedNameToTheBoard) {
    support::TrackerSession s;
    serve_boards(s);
    const auto target = fmt::format("/api/agiles/b%2F1/sprints?fields={}", kSprintFields);
    s.tracker.on("POST", target, support::Reply::json(200, kSprintReply));

    // The start value does not fit in 32 bits, so the body check below also shows that it is not
    // narrowed on the way.
    const auto sprint = s.run(quarnet::api::create_sprint(s.client(), "Team", " Q3 ", 1700000000000, std::nullopt));
    EXPECT_EQ(sprint.id, "s9");
    EXPECT_TRUE(sprint.archived);
    // Asking by method and path leaves out the board GET; the query is then covered by comparing
    // the whole target.
    const auto posts = s.tracker.requests("POST", "/api/agiles/b%2F1/sprints");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target, target);
    EXPECT_EQ(posts[0].body, R"({"name":" Q3 ","start":1700000000000})");
}

TEST(CreateSprint, BlankNameOrUnknownBoard) {
    support::TrackerSession s;
    serve_boards(s);
    auto e = api_error([&] { s.run(quarnet::api::create_sprint(s.client(), "Team", "   ", std::nullopt, 1)); });
    EXPECT_EQ(e.kind(), ApiError::Kind::Invalid);
    EXPECT_EQ(std::string(e.what()), "sprint name is required");
    // The name is checked before the board is looked up, so a blank name costs no request.
    EXPECT_TRUE(s.tracker.journal().empty());

    // This name differs from Team only in case, so the call gets as far as the board list and
    // stops before the POST.
    e = api_error([&] { s.run(quarnet::api::create_sprint(s.client(), "team", "Q3", std::nullopt, 1)); });
    EXPECT_EQ(e.kind(), ApiError::Kind::BoardNotFound);
    EXPECT_TRUE(s.tracker.requests("POST", "/api/agiles/b%2F1/sprints").empty());
}

// An empty optional stands for an argument that was not given; body is the exact text expected in
// the POST.
struct BoardUpdateCase {
    std::optional<std::string> name;
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> finish;
    std::string body;
};

TEST(UpdateSprint, SendsOnlyWhatIsGivenToTheFirstSprintOfThatName) {
    const BoardUpdateCase cases[] = {
        {std::nullopt, 5, std::nullopt, R"({"start":5})"},
        {"", std::nullopt, std::nullopt, R"({"name":""})"},
        {"New", 1, 2, R"({"name":"New","start":1,"finish":2})"},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        serve_boards(s);
        // Two sprints carry the wanted name. The first of them, s 2, must be updated, and its
        // blank appears as %20 in the target.
        s.tracker.on("GET", sprints_page("b3", 0),
                     support::Reply::json(200, R"([{"id":"s/1","name":"Other"},{"id":"s 2","name":"Sprint 7"},)"
                                               R"({"id":"s3","name":"Sprint 7"}])"));
        const auto target = fmt::format("/api/agiles/b3/sprints/s%202?fields={}", kSprintFields);
        s.tracker.on("POST", target, support::Reply::json(200, kSprintReply));

        s.run(quarnet::api::update_sprint(s.client(), "Main", "Sprint 7", c.name, c.start, c.finish));
        const auto journal = s.tracker.journal();
        // The three requests are the board list, one sprint page and the update, so the POST is
        // entry 2.
        ASSERT_EQ(journal.size(), 3u);
        EXPECT_EQ(journal[2].method, "POST");
        EXPECT_EQ(journal[2].target, target);
        EXPECT_EQ(journal[2].body, c.body);
    }
}

TEST(UpdateSprint, NothingToChangeOrNoSuchSprint) {
    support::TrackerSession s;
    serve_boards(s);
    s.tracker.on("GET", sprints_page("b3", 0), support::Reply::json(200, R"([{"id":"s1","name":"Sprint 7"}])"));

    auto e = api_error([&] {
        s.run(quarnet::api::update_sprint(s.client(), "Main", "Sprint 7", std::nullopt, std::nullopt, std::nullopt));
    });
    EXPECT_EQ(std::string(e.what()), "nothing to update: pass at least one of --name, --start, --finish");
    // With nothing to change the call fails before any lookup, although the board and the sprint
    // both exist.
    EXPECT_TRUE(s.tracker.journal().empty());

    for (const std::string name : {"sprint 7", " Sprint 7"}) {
        e = api_error([&] { s.run(quarnet::api::update_sprint(s.client(), "Main", name, "X", std::nullopt, std::nullopt)); });
        EXPECT_EQ(e.kind(), ApiError::Kind::SprintNotFound);
        EXPECT_EQ(std::string(e.what()), fmt::format("sprint '{}' not found on board 'Main'", name));
    }
    // The journal covers both failed names: boards and sprints may be read, but nothing may be
    // written.
    for (const auto& r : s.tracker.journal()) {
        EXPECT_EQ(r.method, "GET");
    }
}

}  // namespace
