// The issue write and command tools against the fake tracker.

#include "pellox/tools/issues.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_tracker.hpp"
#include "pellox/tools/tool_call.hpp"

namespace {

namespace issues = pellox::tools::issues;
using pellox_test::call_tool;
using support::Match;
using support::Reply;

// Checks the tools that create, update, delete and command issues, by the exact requests they send
// and the text they answer. Creating an issue first looks up the project's id by its short name
// and then posts; the other tools send a single request. The issue in an answer comes from the
// tracker's reply to the write, while delete and command repeat their own arguments. The fixture
// gives the default replies, and a test clears the journal between cases to count the requests of
// one call.
constexpr const char* kIssueReply = R"({"idReadable":"PROJ-7","summary":"Fix it","customFields":[]})";
// The tracker's reply has no description, and the answer shows it as an empty string.
constexpr const char* kIssueText = R"({
  "idReadable": "PROJ-7",
  "summary": "Fix it",
  "description": "",
  "customFields": []
})";

class IssueWriteTools : public ::testing::Test {
protected:
    void SetUp() override {
        s.tracker.on("GET", "/api/admin/projects", Reply::json(200, R"([{"id":"0-1","shortName":"PROJ"}])"),
                     Match::path);
        // The prefix covers both the creation of an issue and the update of one by its id.
        s.tracker.on("POST", "/api/issues", Reply::json(200, kIssueReply), Match::prefix);
    }
    support::TrackerSession s;
};

TEST_F(IssueWriteTools, CreateChecksInTheRestOperationAndMatchesTheShortNameExactly) {
    struct Case {
        const char* project;
        const char* summary;
        const char* message;
        std::vector<std::string> requests;
    };
    // In the first row both arguments are bad, and the message shows that the summary is checked
    // first. Blank values are refused before any request. A short name is compared as given, with
    // its spaces and its case, so " PROJ" and "proj" cost a lookup and then fail.
    const Case cases[] = {
        {"", "   ", "summary is required", {}},
        {"  ", "Fix it", "project short name is required", {}},
        {" PROJ", "Fix it", "project ' PROJ' not found", {"GET /api/admin/projects"}},
        {"proj", "Fix it", "project 'proj' not found", {"GET /api/admin/projects"}},
    };
    for (const auto& c : cases) {
        s.tracker.clear_journal();
        const auto out = call_tool(s, &issues::create_issue, issues::CreateIssueArgs{c.project, c.summary, {}, {}, {}});
        // These refusals come as -32603, not as the invalid-params code -32602.
        EXPECT_EQ(out.code, -32603) << c.message;
        EXPECT_EQ(out.message, c.message);
        std::vector<std::string> sent;
        for (const auto& r : s.tracker.journal()) sent.push_back(r.method + " " + r.path());
        EXPECT_EQ(sent, c.requests) << c.message;
    }
}

TEST_F(IssueWriteTools, CreatePostsTheTrimmedFieldsAndAnswersTheTrackersIssue) {
    struct Case {
        issues::CreateIssueArgs args;
        std::string body;
    };
    // The type loses its outer spaces, but the summary keeps them. An empty description is left
    // out while one of a single space is sent. A blank type or assignee counts as not given, and
    // without either the customFields key is missing altogether. The project goes out as its id,
    // 0-1.
    const Case cases[] = {
        {{"PROJ", " Fix it ", "", " Bug ", "  "},
         R"({"project":{"id":"0-1"},"summary":" Fix it ","customFields":[{"name":"Type","$type":"SingleEnumIssueCustomField","value":{"name":"Bug"}}]})"},
        {{"PROJ", "Fix it", " ", {}, "ann"},
         R"({"project":{"id":"0-1"},"summary":"Fix it","description":" ","customFields":[{"name":"Assignee","$type":"SingleUserIssueCustomField","value":{"login":"ann"}}]})"},
        {{"PROJ", "Fix it", {}, "   ", {}}, R"({"project":{"id":"0-1"},"summary":"Fix it"})"},
    };
    for (const auto& c : cases) {
        s.tracker.clear_journal();
        const auto out = call_tool(s, &issues::create_issue, c.args);
        EXPECT_EQ(out.text, kIssueText) << out.message;
        const auto posts = s.tracker.requests("POST", "/api/issues");
        ASSERT_EQ(posts.size(), 1u);
        // The write itself asks for the fields that the answer needs, so no second read follows.
        EXPECT_EQ(posts[0].target,
                  "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name))");
        EXPECT_EQ(posts[0].body, c.body);
    }
}

TEST_F(IssueWriteTools, UpdateSendsOnlyTheGivenFieldsAndAnswersTheIssue) {
    const std::string fields = "?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name))";
    struct Case {
        issues::UpdateIssueArgs args;
        std::string target;
        std::string body;
    };
    // An unset field is left out, and with none set an empty object is still posted, which brings
    // back the issue. An empty summary counts as given and is sent. The id is percent-encoded, so
    // the slash in "a/b c" becomes %2F and cannot split the path.
    const Case cases[] = {
        {{"PROJ-7", {}, {}}, "/api/issues/PROJ-7" + fields, "{}"},
        {{"a/b c", "", "text"}, "/api/issues/a%2Fb%20c" + fields, R"({"summary":"","description":"text"})"},
    };
    for (const auto& c : cases) {
        s.tracker.clear_journal();
        const auto out = call_tool(s, &issues::update_issue, c.args);
        EXPECT_EQ(out.text, kIssueText) << out.message;
        const auto journal = s.tracker.journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].target, c.target);
        EXPECT_EQ(journal[0].body, c.body);
    }
}

TEST_F(IssueWriteTools, DeleteAndCommandEchoTheArgumentsAsPassed) {
    s.tracker.on("DELETE", "/api/issues/proj-7", Reply::status(200));
    s.tracker.on("POST", "/api/commands", Reply::json(200, "{}"));

    // The lower-case id is neither changed for the request nor replaced in the answer.
    auto out = call_tool(s, &issues::delete_issue, issues::DeleteIssueArgs{"proj-7"});
    EXPECT_EQ(out.text, "{\n  \"ok\": true,\n  \"deleted_issue_id\": \"proj-7\"\n}");

    out = call_tool(s, &issues::apply_command, issues::ApplyCommandArgs{"PROJ-7", "State Fixed"});
    EXPECT_EQ(out.text, "{\n  \"ok\": true,\n  \"issue_id\": \"PROJ-7\",\n  \"command\": \"State Fixed\"\n}");
    const auto posts = s.tracker.requests("POST", "/api/commands");
    ASSERT_EQ(posts.size(), 1u);
    // The command text is passed on unparsed, and the issue is named beside it rather than inside
    // it.
    EXPECT_EQ(posts[0].body, R"({"query":"State Fixed","issues":[{"idReadable":"PROJ-7"}]})");

    // From here on the same route fails, which shows that a refused command gives the tracker's
    // status as an error and not the "ok" answer.
    s.tracker.on("POST", "/api/commands", Reply::json(400, R"({"error":"bad"})"));
    out = call_tool(s, &issues::apply_command, issues::ApplyCommandArgs{"PROJ-7", "State Nope"});
    EXPECT_EQ(out.code, -32603);
    EXPECT_TRUE(out.message.starts_with("HTTP 400 from ")) << out.message;
}

}  // namespace
