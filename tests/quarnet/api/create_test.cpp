/*
 * Checks how issues are created and deleted. Creation turns the project's short name into its id
 * with a GET and then sends one POST, so the journal normally holds two entries in that order.
 * Deletion sends a single DELETE. Tests compare exact bodies and targets, check that bad input
 * stops before the writing request, and make sure that a failed write is not repeated.
 */
#include "quarnet/api/create.hpp"

#include <gtest/gtest.h>

#include "quarnet/api/error.hpp"
#include "support/tracker_session.hpp"

namespace {

using quarnet::api::CreateIssueRequest;
using support::Match;
using support::Reply;

// Full target of the creating POST; the tests compare it with its query, whereas a lookup by path
// uses /api/issues alone.
constexpr const char* kCreate =
    "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name))";

// Match::path ignores the query, so these tests do not depend on the fields or paging of the
// project lookup. The id differs from the short name, which lets the bodies show which of the two
// was sent.
void serve_one_project(support::FakeTracker& tracker) {
    tracker.on("GET", "/api/admin/projects", Reply::json(200, R"([{"id":"0-7","shortName":"ABC"}])"), Match::path);
}

TEST(CreateIssue, BodyKeysInOrderEachOnlyUnderItsCondition) {
    struct Case {
        CreateIssueRequest request;
        std::string body;
    };
    // The summary keeps its blanks. The description is left out only when empty, so three blanks
    // are still sent. Type and assignee are trimmed and left out when nothing remains: " Task "
    // becomes Task, while " " and "" add nothing. With neither of them, the customFields key is
    // missing altogether.
    const Case cases[] = {
        {{"ABC", " Fix it ", "", std::nullopt, std::nullopt}, R"({"project":{"id":"0-7"},"summary":" Fix it "})"},
        {{"ABC", "s", "   ", " ", ""}, R"({"project":{"id":"0-7"},"summary":"s","description":"   "})"},
        {{"ABC", "s", "why\n", " Task ", " jdoe\t"},
         R"({"project":{"id":"0-7"},"summary":"s","description":"why\n","customFields":[)"
         R"({"name":"Type","$type":"SingleEnumIssueCustomField","value":{"name":"Task"}},)"
         R"({"name":"Assignee","$type":"SingleUserIssueCustomField","value":{"login":"jdoe"}}]})"},
        {{"ABC", "s", "", "  ", "jdoe"},
         R"({"project":{"id":"0-7"},"summary":"s","customFields":[)"
         R"({"name":"Assignee","$type":"SingleUserIssueCustomField","value":{"login":"jdoe"}}]})"},
    };
    for (const auto& c : cases) {
        // A fresh session for each case starts with an empty journal, so the indexes below stay
        // fixed.
        support::TrackerSession s;
        serve_one_project(s.tracker);
        s.tracker.on("POST", kCreate, Reply::json(200, R"({"idReadable":"ABC-9","summary":"s","customFields":[]})"));
        const auto issue = s.run(quarnet::api::create_issue(s.client(), c.request));
        EXPECT_EQ(issue.id_readable, "ABC-9");
        const auto journal = s.tracker.journal();
        ASSERT_EQ(journal.size(), 2u);
        EXPECT_EQ(journal[0].method, "GET");
        EXPECT_EQ(journal[0].path(), "/api/admin/projects");
        EXPECT_EQ(journal[1].method, "POST");
        EXPECT_EQ(journal[1].target, kCreate);
        EXPECT_EQ(journal[1].body, c.body);
    }
}

TEST(CreateIssue, RefusalsAndTheLookupComeBeforeThePost) {
    struct Case {
        CreateIssueRequest request;
        std::string message;
        // True if the error is found only by looking up the project, which costs one GET.
        bool looked_up;
    };
    // In the first row both the project and the summary are blank, and the summary is reported, so
    // it is checked first. The last two rows pass the blank check and fail at the lookup, because
    // a short name has to match in case and blanks.
    const Case cases[] = {
        {{" ", "  ", "", std::nullopt, std::nullopt}, "summary is required", false},
        {{"\t", "s", "", std::nullopt, std::nullopt}, "project short name is required", false},
        {{" ABC", "s", "", std::nullopt, std::nullopt}, "project ' ABC' not found", true},
        {{"abc", "s", "", std::nullopt, std::nullopt}, "project 'abc' not found", true},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        serve_one_project(s.tracker);
        try {
            s.run(quarnet::api::create_issue(s.client(), c.request));
            ADD_FAILURE() << c.message;
        } catch (const quarnet::api::ApiError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        const auto journal = s.tracker.journal();
        EXPECT_EQ(journal.size(), c.looked_up ? 1u : 0u) << c.message;
        for (const auto& r : journal) {
            EXPECT_EQ(r.method, "GET");
        }
    }
}

TEST(CreateIssue, ThePostIsNeverRepeated) {
    // Neither a 5xx status nor a lost answer proves that no issue was made, so a second POST could
    // create a duplicate.
    for (auto reply : {Reply::status(500, "down"), Reply::status(503, "busy"), Reply::no_answer()}) {
        support::TrackerSession s;
        serve_one_project(s.tracker);
        s.tracker.on("POST", kCreate, reply);
        EXPECT_THROW(s.run(quarnet::api::create_issue(s.client(), {"ABC", "s", "", std::nullopt, std::nullopt})),
                     quarnet::client::ClientError);
        // Only POSTs are counted, since the project lookup is in the journal as well.
        EXPECT_EQ(s.tracker.requests("POST", "/api/issues").size(), 1u);
    }
}

TEST(DeleteIssue, OneDeleteOfTheEncodedIdNeverRepeated) {
    support::TrackerSession s;
    // The slash and the blank are encoded so that the id stays a single path segment.
    s.tracker.on("DELETE", "/api/issues/A%2F1%20b", Reply::json(200, ""));
    s.run(quarnet::api::delete_issue(s.client(), "A/1 b"));
    s.tracker.on("DELETE", "/api/issues/A-2", Reply::status(503, "busy"));
    EXPECT_THROW(s.run(quarnet::api::delete_issue(s.client(), "A-2")), quarnet::client::ClientError);
    s.tracker.on("DELETE", "/api/issues/A-3", Reply::no_answer());
    EXPECT_THROW(s.run(quarnet::api::delete_issue(s.client(), "A-3")), quarnet::client::ClientError);
    // Two dots would point to the parent path, so this id is refused before sending. That is why
    // four calls leave three journal entries.
    EXPECT_THROW(s.run(quarnet::api::delete_issue(s.client(), "..")), quarnet::api::ApiError);

    const auto journal = s.tracker.journal();
    ASSERT_EQ(journal.size(), 3u);
    const char* targets[] = {"/api/issues/A%2F1%20b", "/api/issues/A-2", "/api/issues/A-3"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(journal[i].method, "DELETE");
        EXPECT_EQ(journal[i].target, targets[i]);
        EXPECT_TRUE(journal[i].body.empty());
    }
}

}  // namespace
