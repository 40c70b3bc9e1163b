/*
 * Pins the exact JSON of the inspect, timeline and link summary records, the default timeline
 * settings, and the reading of two raw reply records. Written records go through compact and are
 * compared as whole strings, so key order and the choice between an empty list and a missing key
 * are both part of the check. Replies go through read_text where they should succeed and
 * read_error where they should fail, and there the full message with its column has to match.
 */
#include "quarnet/api/records.hpp"
#include "quarnet/models/inspect.hpp"

#include <gtest/gtest.h>

#include "read_helpers.hpp"

namespace {

using base::json::read_text;
using quarnet::models::IssueInspect;
using quarnet::models::IssueLinkSummary;
using quarnet::models::Timeline;
using quarnet::models::TimelineEntry;
using record_test::compact;
using record_test::read_error;

// Only the issue id and the warnings are filled in, so the four untouched lists must appear as []
// instead of vanishing. The warnings are what tells a failed part from one that is really empty.
TEST(IssueInspectRecord, AllSixKeysEvenWhenEveryPartFailed) {
    IssueInspect inspect;
    inspect.issue.id_readable = "A-1";
    inspect.warnings = {"comments: boom", "work items: boom", "sprints: boom", "links: boom"};
    EXPECT_EQ(compact(inspect),
              R"({"issue":{"idReadable":"A-1","summary":"","description":"","customFields":[]},)"
              R"("comments":[],"workItems":[],"sprints":[],"links":[],)"
              R"("warnings":["comments: boom","work items: boom","sprints: boom","links: boom"]})");
}

// The dependency and child lists are written even when empty, while an unset optional field loses
// its key altogether.
TEST(TimelineRecords, OptionalKeysAreLeftOutWhenAbsent) {
    EXPECT_EQ(compact(Timeline{}), R"({"entries":[]})");
    EXPECT_EQ(compact(TimelineEntry{.id = "A-1", .summary = "s"}),
              R"({"id":"A-1","summary":"s","dependencies":[],"children":[]})");
    // Designated initializers must follow declaration order, so reordering the members of
    // TimelineEntry stops this from compiling.
    const TimelineEntry full{.id = "A-2",
                             .summary = "t",
                             .start_date = "2024-05-01",
                             .estimation_minutes = 960,
                             .end_date = "2024-05-03",
                             .end_date_stored = false,
                             .assignee = "Jo Doe, Al",
                             .dependencies = {"A-1"},
                             .parent = "A-0",
                             .children = {"A-3"}};
    EXPECT_EQ(compact(full),
              R"({"id":"A-2","summary":"t","start_date":"2024-05-01","estimation_minutes":960,"end_date":"2024-05-03",)"
              R"("end_date_stored":false,"assignee":"Jo Doe, Al","dependencies":["A-1"],"parent":"A-0","children":["A-3"]})");
    // The full entry wrote false and this one writes true, so the flag has three states: a missing
    // key means unset, not false.
    TimelineEntry stored{.id = "A-4", .end_date = "2024-06-01", .end_date_stored = true};
    EXPECT_EQ(compact(stored), R"({"id":"A-4","summary":"","end_date":"2024-06-01","end_date_stored":true,"dependencies":[],"children":[]})");
}

// The initializers are positional: type, direction, verb, targets. An empty target list still gets
// its key; only the verb can drop out.
TEST(IssueLinkSummaryRecord, VerbLeftOutWhenAbsent) {
    EXPECT_EQ(compact(std::vector<IssueLinkSummary>{{"Relates", "BOTH", std::nullopt, {"A-1"}},
                                                    {"Depend", "INWARD", "is required for", {}}}),
              R"([{"link_type":"Relates","direction":"BOTH","targets":["A-1"]},)"
              R"({"link_type":"Depend","direction":"INWARD","verb":"is required for","targets":[]}])");
}

TEST(TimelineConfigRecord, Defaults) {
    const quarnet::models::TimelineConfig config;
    EXPECT_EQ(config.start_field, "Start date");
    EXPECT_EQ(config.estimation_field, "Estimation");
    EXPECT_EQ(config.due_field, "Due date");
    EXPECT_EQ(config.assignee_field, "Assignee");
    EXPECT_EQ(config.dependency_link, "depends on");
    EXPECT_EQ(config.aggregation_link, "parent for");
    EXPECT_EQ(config.minutes_per_day, 480);
}

// Only the id is required. Missing text and lists read as empty, but an explicit null is refused
// for them.
TEST(RawTimelineIssueRecord, Reading) {
    using quarnet::api::RawTimelineIssue;
    const auto issue = read_text<RawTimelineIssue>(R"({"idReadable":"A-1"})");
    EXPECT_EQ(issue.summary, "");
    EXPECT_TRUE(issue.custom_fields.empty());
    EXPECT_TRUE(issue.links.empty());
    const auto linked = read_text<RawTimelineIssue>(
        R"({"idReadable":"A-1","customFields":[{"name":"Start date","value":1714521600000}],)"
        R"("links":[{"direction":"OUTWARD","linkType":{"name":"Depend","sourceToTarget":"depends on"},"issues":[{"idReadable":"A-0"}]}]})");
    EXPECT_EQ(linked.custom_fields.at(0).value, 1714521600000);
    EXPECT_EQ(linked.links.at(0).resolve_verb(), "depends on");
    struct Case {
        std::string text;
        std::string error;
    };
    // A wrong scalar is reported at its last character: in the first case null fills columns 31 to
    // 34. A missing field is noticed only at the closing brace, column 15 of the fourth case.
    const Case cases[] = {
        {R"({"idReadable":"A-1","summary":null})", "invalid type: null, expected a string at line 1 column 34"},
        {R"({"idReadable":"A-1","links":null})", "invalid type: null, expected a sequence at line 1 column 32"},
        {R"({"idReadable":"A-1","customFields":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 38"},
        {R"({"summary":"s"})", "missing field `idReadable` at line 1 column 15"},
        {"[]", "invalid length 0, expected struct RawTimelineIssue with 4 elements at line 1 column 2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_error<RawTimelineIssue>(c.text), c.error) << c.text;
    }
}

// Objects and positional arrays may be mixed in one list, and the unknown summary key is skipped.
// One bad element fails the whole read.
TEST(IdOnlyRecord, Reading) {
    using quarnet::api::timeline_ids::IdOnly;
    const auto rows = read_text<std::vector<IdOnly>>(R"([{"idReadable":"A-1","summary":"s"},["A-2"]])");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].id_readable, "A-2");
    EXPECT_EQ(read_error<std::vector<IdOnly>>(R"([{"idReadable":"A-1"},{}])"), "missing field `idReadable` at line 1 column 24");
    EXPECT_EQ(read_error<std::vector<IdOnly>>(R"([{"idReadable":null}])"),
              "invalid type: null, expected a string at line 1 column 19");
    EXPECT_EQ(read_error<IdOnly>("[]"), "invalid length 0, expected struct IdOnly with 1 element at line 1 column 2");
}

}  // namespace
