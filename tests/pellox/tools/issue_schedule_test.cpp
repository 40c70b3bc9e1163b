// The timeline and schedule tools: their own checks, the settings a call
// overrides, and the order and stop of the schedule writes.

#include "pellox/tools/issues.hpp"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pellox/tools/tool_call.hpp"
#include "support/fake_tracker.hpp"
#include "support/paged_rows.hpp"

namespace {

namespace issues = pellox::tools::issues;
using pellox_test::call_tool;
using pellox_test::Outcome;
using support::Match;
using support::Reply;

// Checks what the timeline and schedule tools refuse by themselves, what they read, and what they
// write and in which order. A timeline finds its issues by a query or takes a list of ids, then
// reads each issue and takes its dates from the named fields. A schedule writes its dates first,
// one request each, and sends an estimation as a command. Nothing is rolled back when a later step
// fails, so the tests look at the journal as well as at the answer.
constexpr const char* kDateTarget = "/api/issues/A-1?fields=idReadable,customFields(name,value)";

class PlanningTools : public ::testing::Test {
protected:
    support::TrackerSession s;
};

TEST_F(PlanningTools, OwnChecksComeFirstAndSendNothing) {
    using Args = std::vector<std::string>;
    struct Case {
        // The calls are stored and run later in the loop, because the two tools take different
        // argument types.
        std::function<Outcome()> call;
        const char* message;
    };
    const auto timeline = [this](issues::TimelineArgs args) {
        // The arguments are captured by copy: the inner function runs after the outer one has
        // returned, when a reference would dangle.
        return [this, args] { return call_tool(s, &issues::get_issue_timeline, args); };
    };
    issues::TimelineArgs both;
    both.query = "project: A";
    // The list is set but empty, which is enough for the "not both" refusal: being set counts
    // here, not having content.
    both.issue_ids = Args{};
    issues::TimelineArgs empty_list;
    empty_list.issue_ids = Args{};
    issues::TimelineArgs blank_query;
    blank_query.query = " \t";
    // An empty list, a blank query and no arguments at all get the same refusal, so none of them
    // can turn into a search over every issue.
    const Case cases[] = {
        {timeline(both), "provide either query or issue_ids, not both"},
        {timeline(empty_list), "provide a non-empty query or issue_ids"},
        {timeline(blank_query), "provide a non-empty query or issue_ids"},
        {timeline({}), "provide a non-empty query or issue_ids"},
        {[this] { return call_tool(s, &issues::set_issue_schedule, issues::SetScheduleArgs{"A-1"}); },
         "provide at least one of start_date, due_date, or estimation_minutes"},
    };
    for (const auto& c : cases) {
        const Outcome out = c.call();
        EXPECT_EQ(out.code, -32602) << c.message;
        EXPECT_EQ(out.message, c.message);
    }
    EXPECT_TRUE(s.tracker.journal().empty());
}

TEST_F(PlanningTools, ATimelineQueryReadsEveryPageOfItsMatches) {
    s.tracker.on("GET", "/api/issues",
                 support::paged_rows([](std::size_t n) { return fmt::format(R"({{"idReadable":"A-{}"}})", n); }, 200),
                 Match::path);
    // The trailing slash keeps this prefix from also matching the list request. All the issues get
    // the same reply, since only the number of reads matters here.
    s.tracker.on("GET", "/api/issues/", Reply::json(200, R"({"idReadable":"A-0","links":[]})"), Match::prefix);
    issues::TimelineArgs args;
    args.query = "x";
    const auto out = call_tool(s, &issues::get_issue_timeline, args);
    EXPECT_EQ(out.code, 0) << out.message;
    // The 200 matches take three list requests, so a tool that stopped after the first page would
    // fail here.
    EXPECT_EQ(s.tracker.requests("GET", "/api/issues").size(), 3u);
    // One read of each matched issue.
    EXPECT_EQ(s.tracker.journal().size(), 3u + 200u);
}

TEST_F(PlanningTools, TimelineReadsEachListedIdUnderTheOverriddenFields) {
    // The two fields are a day apart, 2026-01-01 for "Begin" and 2026-01-02 for "Start date", so
    // the date in the answer shows which one was read.
    s.tracker.on("GET", "/api/issues/A-1",
                 Reply::json(200, R"({"idReadable":"A-1","summary":"One","customFields":[
                     {"name":"Begin","value":1767225600000},{"name":"Start date","value":1767312000000}],"links":[]})"),
                 Match::path);
    issues::TimelineArgs args;
    // A repeated id is not merged: it is read twice and gives two entries, in the order of the
    // list.
    args.issue_ids = std::vector<std::string>{"A-1", "A-1"};
    args.start_date_field = "Begin";
    const auto out = call_tool(s, &issues::get_issue_timeline, args);
    const std::string entry = R"({
      "id": "A-1",
      "summary": "One",
      "start_date": "2026-01-01",
      "dependencies": [],
      "children": []
    })";
    EXPECT_EQ(out.text, "{\n  \"entries\": [\n    " + entry + ",\n    " + entry + "\n  ]\n}") << out.message;
    EXPECT_EQ(s.tracker.requests("GET", "/api/issues/A-1").size(), 2u);
}

TEST_F(PlanningTools, EstimationGoesOutAsACommandInMinutes) {
    s.tracker.on("POST", "/api/commands", Reply::json(200, "{}"));
    issues::SetScheduleArgs args{"A-1"};
    args.estimation_minutes = 90;
    const auto out = call_tool(s, &issues::set_issue_schedule, args);
    EXPECT_EQ(out.text, R"({
  "ok": true,
  "issue_id": "A-1",
  "applied": {
    "Estimation": "90m"
  }
})") << out.message;
    const auto journal = s.tracker.journal();
    // The command is the only request, so an estimation alone causes no write to a date field.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].body, R"({"query":"Estimation 90m","issues":[{"idReadable":"A-1"}]})");
}

TEST_F(PlanningTools, DatesAreWrittenInTurnAndAFailureLeavesEarlierOnesWritten) {
    s.tracker.on("POST", kDateTarget, Reply::json(200, "{}"));
    // Both dates go to one field, which shows the order: the start is posted first, the due date
    // overwrites it, and the answer keeps a single key with the later value.
    issues::SetScheduleArgs same{"A-1", "2026-01-01", "2026-02-01"};
    same.start_date_field = "When";
    same.due_date_field = "When";
    auto out = call_tool(s, &issues::set_issue_schedule, same);
    EXPECT_NE(out.text.find("\"applied\": {\n    \"When\": \"2026-02-01\"\n  }"), std::string::npos) << out.text;
    const auto posts = s.tracker.requests("POST", "/api/issues/A-1");
    ASSERT_EQ(posts.size(), 2u);
    // A date is sent as milliseconds since the epoch at midnight UTC, so 2026-01-01 becomes
    // 1767225600000.
    EXPECT_EQ(posts[0].body,
              R"({"customFields":[{"name":"When","$type":"DateIssueCustomField","value":1767225600000}]})");

    s.tracker.clear_journal();
    // The due date has a one-digit month and is refused, but it is parsed only after the start
    // date has been posted. The start date therefore stays written, and the estimation of 30
    // minutes is never sent.
    out = call_tool(s, &issues::set_issue_schedule, issues::SetScheduleArgs{"A-1", "2026-01-01", "2026-2-01", 30});
    EXPECT_EQ(out.code, -32603);
    EXPECT_EQ(out.message, "expected YYYY-MM-DD, got `2026-2-01`");
    ASSERT_EQ(s.tracker.journal().size(), 1u);
    EXPECT_NE(s.tracker.journal()[0].body.find("\"Start date\""), std::string::npos);
}

}  // namespace
