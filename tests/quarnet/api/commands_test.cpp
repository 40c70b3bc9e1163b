/*
 * Checks the calls that post commands and comments to the tracker, including the sprint
 * assignment, which is sent as a command. Tests script the reply, run the call and read the
 * journal for the exact body and the number of requests. Input that is refused must leave the
 * journal empty, and a command that fails must not be sent again.
 */
#include "quarnet/api/commands.hpp"

#include <gtest/gtest.h>

#include "quarnet/api/error.hpp"
#include "support/tracker_session.hpp"

namespace {

using support::Reply;

TEST(ApplyCommand, SendsTheCommandAndTheIdsInOrder) {
    support::TrackerSession s;
    s.tracker.on("POST", "/api/commands", Reply::json(200, "{}"));
    s.run(quarnet::api::apply_command(s.client(), {"A-1", "B-2"}, "tag urgent"));
    s.run(quarnet::api::apply_command_one(s.client(), "C-3", "untag urgent"));
    // apply_command checks neither argument: an empty id list and an empty query still go out as a
    // request. set_issues_sprint, by contrast, refuses an empty list.
    s.run(quarnet::api::apply_command(s.client(), {}, ""));
    const auto journal = s.tracker.journal();
    ASSERT_EQ(journal.size(), 3u);
    for (const auto& r : journal) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/api/commands");
    }
    EXPECT_EQ(journal[0].body, R"({"query":"tag urgent","issues":[{"idReadable":"A-1"},{"idReadable":"B-2"}]})");
    EXPECT_EQ(journal[1].body, R"({"query":"untag urgent","issues":[{"idReadable":"C-3"}]})");
    EXPECT_EQ(journal[2].body, R"({"query":"","issues":[]})");
}

TEST(ApplyCommand, IsNeverRepeatedAfterA5xxOrNoAnswer) {
    // After a lost answer the client cannot know whether the command took effect, so a repeat
    // might apply it twice. One request is the limit in both cases.
    for (auto reply : {Reply::status(503, "busy"), Reply::no_answer()}) {
        support::TrackerSession s;
        s.tracker.on("POST", "/api/commands", reply);
        EXPECT_THROW(s.run(quarnet::api::apply_command_one(s.client(), "A-1", "tag x")),
                     quarnet::client::ClientError);
        EXPECT_EQ(s.tracker.journal().size(), 1u);
    }
}

TEST(SetIssuesSprint, SendsTheBoardAndSprintCommandForAllIssues) {
    support::TrackerSession s;
    s.tracker.on("POST", "/api/commands", Reply::json(200, "{}"));
    s.run(quarnet::api::set_issues_sprint(s.client(), {"A-1", "A-2"}, "Main", "Sprint 7"));
    // Names are put between braces with their blanks kept, so this board becomes { Main } in the
    // query.
    s.run(quarnet::api::set_issues_sprint(s.client(), {"A-1"}, " Main ", "Sprint 7"));
    const auto journal = s.tracker.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].body,
              R"({"query":"Board {Main} {Sprint 7}","issues":[{"idReadable":"A-1"},{"idReadable":"A-2"}]})");
    EXPECT_EQ(journal[1].body, R"({"query":"Board { Main } {Sprint 7}","issues":[{"idReadable":"A-1"}]})");
}

TEST(SetIssuesSprint, ChecksComeBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> ids;
        std::string board, sprint, message;
    };
    // The first row has a blank board and a blank sprint, and the board is reported, so it is
    // checked first. Braces are refused because they delimit the names: the fourth row would give
    // Board {Main} {S} tag urgent {x}, leaving tag urgent outside the braces as command text.
    const Case cases[] = {
        {{"A-1"}, "   ", " ", "board name is required"},
        {{"A-1"}, "Main", "\t", "sprint name is required"},
        {{}, "Main", "Sprint 7", "at least one issue id is required"},
        {{"A-1"}, "Main", "S} tag urgent {x", "invalid sprint name `S} tag urgent {x`: it must not contain `{` or `}`"},
        {{"A-1"}, "{Main", "Sprint 7", "invalid board name `{Main`: it must not contain `{` or `}`"},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        try {
            s.run(quarnet::api::set_issues_sprint(s.client(), c.ids, c.board, c.sprint));
            // Reached only if the call did not throw; the message tells which row failed.
            ADD_FAILURE() << c.message;
        } catch (const quarnet::api::ApiError& e) {
            EXPECT_EQ(e.kind(), quarnet::api::ApiError::Kind::Invalid);
            EXPECT_STREQ(e.what(), c.message.c_str());
        }
        EXPECT_TRUE(s.tracker.journal().empty()) << c.message;
    }
}

TEST(AddComment, PostsTheTextUnchanged) {
    support::TrackerSession s;
    s.tracker.on("POST", "/api/issues/A%201/comments?fields=id,text", Reply::json(200, R"({"id":"4-1"})"));
    // Both the line break and the trailing blank have to survive. In the raw string below, the
    // line break is the two characters of its JSON escape.
    s.run(quarnet::api::add_comment(s.client(), "A 1", "line one\nline two "));
    const auto journal = s.tracker.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].method, "POST");
    EXPECT_EQ(journal[0].body, R"({"text":"line one\nline two "})");
}

TEST(AddComment, RefusesAnIdThatIsNoPathSegment) {
    support::TrackerSession s;
    // A lone dot means the current level in a URL path, so it is refused, not sent. No reply is
    // registered because no request may go out.
    EXPECT_THROW(s.run(quarnet::api::add_comment(s.client(), ".", "hi")), quarnet::api::ApiError);
    EXPECT_TRUE(s.tracker.journal().empty());
}

}  // namespace
