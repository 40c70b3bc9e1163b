// The issue link tools: slot choice, the write, and the counts read after it.

#include "pellox/tools/issues.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "pellox/tools/tool_call.hpp"
#include "support/fake_tracker.hpp"

namespace {

namespace issues = pellox::tools::issues;
using pellox_test::call_tool;
using quarnet::models::IssueLinkSummary;
using support::Match;
using support::Reply;

// Checks that a link verb is turned into the right slot of an issue and that the answer counts the
// links after the change. The tools read the slots, write to the one whose verb fits, and read the
// slots again for the counts, so the tests script the reads in that order and compare the journal
// with it. The counting is also tested by itself, on summaries built by hand.
constexpr const char* kDepend =
    R"("linkType":{"name":"Depend","sourceToTarget":"is required for","targetToSource":"depends on","directed":true})";
constexpr const char* kRelates =
    R"("linkType":{"name":"Relates","sourceToTarget":"relates to","targetToSource":"relates to","directed":false})";

// One directed type fills two slots, and the direction picks the verb: OUTWARD reads "is required
// for", INWARD "depends on". The outward slot is always empty and the undirected one always holds
// D-4, so only the inward count varies.
std::string slots(const std::string& inward_issues) {
    return std::string("[") + R"({"id":"s-out","direction":"OUTWARD",)" + kDepend + R"(,"issues":[]},)" +
           R"({"id":"s-in","direction":"INWARD",)" + kDepend + R"(,"issues":[)" + inward_issues + "]}," +
           R"({"id":"s-rel","direction":"BOTH",)" + kRelates + R"(,"issues":[{"idReadable":"D-4","summary":"d"}]}])";
}

// The journal is in order of arrival, so comparing these lines checks the order of requests as
// well as their number.
std::vector<std::string> sent(const support::FakeTracker& tracker) {
    std::vector<std::string> lines;
    for (const auto& r : tracker.journal()) lines.push_back(r.method + " " + r.path());
    return lines;
}

class LinkTools : public ::testing::Test {
protected:
    support::TrackerSession s;
};

TEST_F(LinkTools, LinkPicksTheInwardSlotOfAVerbAndAnswersTheCountsAfterTheWrite) {
    // The first reply serves the choice of slot and the second the counts. Counts taken from the
    // first would give 1 for "depends on" instead of 2.
    s.tracker.sequence("GET", "/api/issues/A-1/links",
                       {Reply::json(200, slots(R"({"idReadable":"C-3","summary":"c"})")),
                        Reply::json(200, slots(R"({"idReadable":"C-3","summary":"c"},{"idReadable":"B-2"})"))},
                       Match::path);
    s.tracker.on("POST", "/api/issues/A-1/links/s-in/issues", Reply::json(200, "{}"));

    // The verb matches without regard to case or outer spaces, yet the answer repeats it exactly
    // as passed.
    const auto out = call_tool(s, &issues::link_issues, issues::LinkArgs{"A-1", " DEPENDS ON ", "B-2"});
    EXPECT_EQ(out.text, R"({
  "ok": true,
  "issue_id": "A-1",
  "link_type": " DEPENDS ON ",
  "target_issue_id": "B-2",
  "linkedIssueCounts": {
    "depends on": 2,
    "relates to": 1
  }
})") << out.message;
    EXPECT_EQ(sent(s.tracker), (std::vector<std::string>{"GET /api/issues/A-1/links",
                                                         "POST /api/issues/A-1/links/s-in/issues",
                                                         "GET /api/issues/A-1/links"}));
    EXPECT_EQ(s.tracker.requests("POST", "/api/issues/A-1/links/s-in/issues")[0].body, R"({"idReadable":"B-2"})");
}

TEST_F(LinkTools, RemovingTheLastLinkOfAVerbDropsItsKey) {
    // The second read finds the inward slot empty, and an empty slot gives no key rather than a
    // count of 0.
    s.tracker.sequence("GET", "/api/issues/A-1/links",
                       {Reply::json(200, slots(R"({"idReadable":"C-3","summary":"c"})")), Reply::json(200, slots(""))},
                       Match::path);
    s.tracker.on("DELETE", "/api/issues/A-1/links/s-in/issues/C-3", Reply::status(200));

    const auto out = call_tool(s, &issues::remove_issue_link, issues::LinkArgs{"A-1", "depends on", "C-3"});
    EXPECT_NE(out.text.find("\"linkedIssueCounts\": {\n    \"relates to\": 1\n  }"), std::string::npos) << out.text;
    EXPECT_EQ(sent(s.tracker)[1], "DELETE /api/issues/A-1/links/s-in/issues/C-3");
}

TEST_F(LinkTools, NoWriteWithoutASlotAndNoCountReadAfterAFailedWrite) {
    s.tracker.on("GET", "/api/issues/A-1/links", Reply::json(200, slots("")), Match::path);
    // No slot has this verb, so the call ends after the first read, and its message lists the
    // verbs the issue does offer.
    auto out = call_tool(s, &issues::link_issues, issues::LinkArgs{"A-1", "blocks", "B-2"});
    EXPECT_EQ(out.code, -32603);
    EXPECT_EQ(out.message, "link type 'blocks' not found; available verbs: depends on, is required for, relates to");
    EXPECT_EQ(sent(s.tracker), std::vector<std::string>{"GET /api/issues/A-1/links"});

    // Clearing the journal leaves only the requests of the next call to be counted.
    s.tracker.clear_journal();
    s.tracker.on("DELETE", "/api/issues/A-1/links/s-rel/issues/D-4", Reply::json(403, R"({"error":"no"})"));
    out = call_tool(s, &issues::remove_issue_link, issues::LinkArgs{"A-1", "relates to", "D-4"});
    EXPECT_EQ(out.code, -32603);
    EXPECT_TRUE(out.message.starts_with("HTTP 403 from ")) << out.message;
    // The two requests are the slot read and the refused DELETE; a third would be a count read
    // after the failure.
    EXPECT_EQ(sent(s.tracker).size(), 2u);
}

TEST(LinkedIssueCounts, VerbOrTypeNameKeysAddUpInByteOrder) {
    // A missing or empty verb falls back to the type name, as for Depend and Subtask. Two types
    // share "relates to", so their 2 and 1 add up to 3, and a summary without issues adds no key.
    // Byte order puts capitals before small letters, and "Ä" last because its UTF-8 form starts
    // with byte 0xC3.
    const std::vector<IssueLinkSummary> summaries = {
        {"Relates", "BOTH", "relates to", {"B-1", "B-2"}},
        {"Depend", "OUTWARD", std::nullopt, {"C-1"}},
        {"Subtask", "INWARD", "", {"D-1"}},
        {"Other", "OUTWARD", "relates to", {"E-1"}},
        {"Ärger", "OUTWARD", "Ärger", {"F-1"}},
        {"Zed", "OUTWARD", "Zulu", {"G-1"}},
        {"Empty", "OUTWARD", "empty", {}},
    };
    EXPECT_EQ(base::json::write_compact(issues::build_linked_issue_counts(summaries)),
              R"({"Depend":1,"Subtask":1,"Zulu":1,"relates to":3,"Ärger":1})");
    EXPECT_EQ(base::json::write_compact(issues::build_linked_issue_counts({})), "{}");
}

}  // namespace
