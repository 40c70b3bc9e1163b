/*
 * Checks how an issue becomes a timeline entry, and how a whole timeline is gathered from the
 * tracker. The first tests build a RawTimelineIssue from JSON text and convert it directly,
 * covering dates, assignees and links without any request. The BuildTimeline tests run against a
 * scripted tracker: a selector gives either the ids themselves or a query whose result supplies
 * them, then one request per id fetches the issue to convert. Order and repeats are kept from
 * selector to entries, and one failed read fails the whole timeline.
 */
#include "quarnet/api/timeline.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.hpp"
#include "quarnet/api/error.hpp"
#include "support/tracker_session.hpp"

namespace {

using quarnet::api::RawTimelineIssue;
using quarnet::api::TimelineSelector;
using quarnet::models::TimelineConfig;
using quarnet::models::TimelineEntry;

// 2024-03-04T00:00:00Z
constexpr std::int64_t kStart = 1709510400000;

// `fields` is a comma-separated list of JSON objects without the brackets, which are added here,
// while `links` is a complete JSON array. Doubled braces are how fmt writes a literal brace.
RawTimelineIssue issue_with(std::string fields, std::string links = "[]") {
    return base::json::read_text<RawTimelineIssue>(
        fmt::format(R"({{"idReadable":"T-1","summary":"Plan","customFields":[{}],"links":{}}})", fields, links));
}

std::string start_field(std::int64_t ms = kStart) {
    return fmt::format(R"({{"name":"Start date","value":{}}})", ms);
}

// The minutes are pasted in as text, so a row can give zero, negative or very large numbers as the
// JSON should hold them. `presentation` stays `x` throughout, so the expected estimations can come
// only from `minutes`.
std::string estimation_field(std::string minutes) {
    return fmt::format(R"({{"name":"Estimation","value":{{"minutes":{},"presentation":"x"}}}})", minutes);
}

TEST(TimelineEntryFromIssue, DatesFromStartEstimationAndDueDate) {
    // `stored` tells where the end date came from: true for a due date held by the issue, false
    // for one computed from start and estimation, and empty when there is no end date.
    struct Case {
        std::string label;
        std::string fields;
        std::int64_t minutes_per_day;
        std::optional<std::string> start, end;
        std::optional<bool> stored;
        std::optional<std::int64_t> estimation;
    };
    const std::string start = start_field();
    const std::string due = R"({"name":"Due date","value":1710720000000})";  // 2024-03-18
    // A computed end is the start plus the estimation in days, rounded up: 480 minutes at 480 a
    // day is one day and ends on 2024-03-05, while 481 is two days and ends on 2024-03-06. A day
    // length of zero or below counts as one minute, so 2 minutes take two days. A due date wins
    // over the computed end, whatever the field order. An estimation of zero or less gives no end
    // but is still reported. A date that is not a whole 64-bit number counts as absent, so the due
    // date with a fraction falls back to the computed end.
    const Case cases[] = {
        {"one day", start + "," + estimation_field("480"), 480, "2024-03-04", "2024-03-05", false, 480},
        {"a minute more", start + "," + estimation_field("481"), 480, "2024-03-04", "2024-03-06", false, 481},
        {"due wins", due + "," + start + "," + estimation_field("481"), 480, "2024-03-04", "2024-03-18", true, 481},
        {"due alone", due, 480, std::nullopt, "2024-03-18", true, std::nullopt},
        {"due under value", R"({"name":"Due date","value":{"value":1710720000000}})", 480, std::nullopt,
         "2024-03-18", true, std::nullopt},
        {"due fraction", R"({"name":"Due date","value":1710720000000.5},)" + start + "," + estimation_field("1"),
         480, "2024-03-04", "2024-03-05", false, 1},
        {"zero estimation", start + "," + estimation_field("0"), 480, "2024-03-04", std::nullopt, std::nullopt, 0},
        {"negative estimation", start + "," + estimation_field("-30"), 480, "2024-03-04", std::nullopt,
         std::nullopt, -30},
        {"no start", estimation_field("480"), 480, std::nullopt, std::nullopt, std::nullopt, 480},
        {"zero per day", start + "," + estimation_field("2"), 0, "2024-03-04", "2024-03-06", false, 2},
        {"negative per day", start + "," + estimation_field("2"), -8, "2024-03-04", "2024-03-06", false, 2},
        {"one per day", start + "," + estimation_field("2"), 1, "2024-03-04", "2024-03-06", false, 2},
        {"an hour a day", start + "," + estimation_field("61"), 60, "2024-03-04", "2024-03-06", false, 61},
        {"start under value", R"({"name":"Start date","value":{"value":1709510400000}},)" + estimation_field("480"),
         480, "2024-03-04", "2024-03-05", false, 480},
        {"first namesake only", R"({"name":"Start date","value":null},)" + start + "," + estimation_field("480"),
         480, std::nullopt, std::nullopt, std::nullopt, 480},
        {"names match case", R"({"name":"start date","value":1709510400000},)" + estimation_field("480"), 480,
         std::nullopt, std::nullopt, std::nullopt, 480},
        {"start past 64 bits", R"({"name":"Start date","value":9223372036854775808},)" + estimation_field("480"),
         480, std::nullopt, std::nullopt, std::nullopt, 480},
        // Ends that do not fit in 64-bit milliseconds are left out.
        {"huge estimation", start + "," + estimation_field("9223372036854775807"), 1, "2024-03-04", std::nullopt,
         std::nullopt, INT64_MAX},
        {"huge estimation, big day", start + "," + estimation_field("9223372036854775807"), 480, "2024-03-04",
         std::nullopt, std::nullopt, INT64_MAX},
        {"start near the end of time", start_field(INT64_MAX - 1000) + "," + estimation_field("1"), 480,
         std::nullopt, std::nullopt, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        // A fresh config for each row leaves the other settings at their defaults, so only the
        // length of the day varies.
        TimelineConfig config;
        config.minutes_per_day = c.minutes_per_day;
        const TimelineEntry entry = quarnet::api::timeline_entry_from_issue(issue_with(c.fields), config);
        EXPECT_EQ(entry.start_date, c.start) << c.label;
        EXPECT_EQ(entry.end_date, c.end) << c.label;
        // Comparing the optionals themselves keeps "no end date" apart from "end date computed",
        // which is false and not empty.
        EXPECT_EQ(entry.end_date_stored, c.stored) << c.label;
        EXPECT_EQ(entry.estimation_minutes, c.estimation) << c.label;
        EXPECT_EQ(entry.id, "T-1");
        EXPECT_EQ(entry.summary, "Plan");
    }
}

TEST(TimelineEntryFromIssue, AssigneeNames) {
    // Only `fullName` counts: a login alone gives no assignee. Several assignees are joined with a
    // comma and a space, and blank names are left out, so `Ann`, an empty name and `Bo` give `Ann,
    // Bo`. The field must be called `Assignee` under the default config.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"name":"Assignee","value":{"login":"ann","fullName":"Ann Lee"}})", "Ann Lee"},
        {R"({"name":"Assignee","value":[{"fullName":"Ann"},{"fullName":""},{"fullName":"Bo"}]})", "Ann, Bo"},
        {R"({"name":"Assignee","value":{"login":"ann"}})", std::nullopt},
        {R"({"name":"Assignee","value":null})", std::nullopt},
        {R"({"name":"Owner","value":{"fullName":"Ann"}})", std::nullopt},
    };
    for (const auto& [field, assignee] : cases) {
        EXPECT_EQ(quarnet::api::timeline_entry_from_issue(issue_with(field), {}).assignee, assignee) << field;
    }
}

// Builds one link slot. `outward` is the verb read from source to target and `inward` the one read
// the other way; `direction` says which side the issue is on.
std::string link(std::string direction, std::string outward, std::string inward, std::vector<std::string> ids) {
    std::string issues;
    // The comma goes before each id but the first, so an empty list gives a valid empty array.
    for (const auto& id : ids) {
        issues += fmt::format("{}{{\"idReadable\":\"{}\"}}", issues.empty() ? "" : ",", id);
    }
    // An empty direction leaves the key out altogether, which is not the same input as an empty
    // string value.
    const std::string dir = direction.empty() ? "" : fmt::format(R"("direction":"{}",)", direction);
    return fmt::format(R"({{{}"linkType":{{"name":"L","sourceToTarget":"{}","targetToSource":"{}"}},"issues":[{}]}})",
                       dir, outward, inward, issues);
}

TEST(TimelineEntryFromIssue, DependenciesAndHierarchyFollowTheConfiguredVerbs) {
    struct Case {
        std::string label;
        std::vector<std::string> links;
        TimelineConfig config;
        std::vector<std::string> dependencies;
        std::optional<std::string> parent;
        std::vector<std::string> children;
    };
    // Both verbs are written in a different case from the links they must match, so this config
    // also covers matching without regard to case.
    TimelineConfig custom;
    custom.dependency_link = "Blocked By";
    custom.aggregation_link = "EPIC FOR";
    // A dependency is matched on the verb read from the issue's own side: the target-to-source
    // verb for `INWARD`, the other one for anything else, lower-case `inward` included. For the
    // hierarchy, an outward `parent for` slot lists children and an inward one names the parent.
    // The first issue of the first inward slot that has any becomes the parent, so `P1` is kept
    // and `P2` and `P3` are dropped. Repeated children stay repeated. Configured verbs replace the
    // defaults, so under `custom` the `depends on` link adds nothing.
    const Case cases[] = {
        {"outward dependency in another case",
         {link("OUTWARD", "Depends On", "Is Required For", {"D-1", "D-2"})}, {}, {"D-1", "D-2"}, {}, {}},
        {"no direction reads outward", {link("", "depends on", "is required for", {"D-1"})}, {}, {"D-1"}, {}, {}},
        {"inward side of a dependency adds nothing",
         {link("INWARD", "depends on", "is required for", {"R-1"})}, {}, {}, {}, {}},
        {"lower-case inward is not INWARD", {link("inward", "depends on", "is required for", {"D-1"})}, {},
         {"D-1"}, {}, {}},
        {"children and parent",
         {link("OUTWARD", "parent for", "subtask of", {"A", "B"}), link("INWARD", "parent for", "subtask of", {"P"})},
         {}, {}, "P", {"A", "B"}},
        {"first inward aggregation sets the parent",
         {link("INWARD", "parent for", "subtask of", {"P1", "P2"}),
          link("INWARD", "parent for", "subtask of", {"P3"})},
         {}, {}, "P1", {}},
        {"an empty inward slot sets no parent",
         {link("INWARD", "parent for", "subtask of", {}), link("INWARD", "parent for", "subtask of", {"P"})},
         {}, {}, "P", {}},
        {"configured verbs",
         {link("INWARD", "blocks", "blocked by", {"B-1"}), link("OUTWARD", "Epic for", "in epic", {"S-1", "S-1"}),
          link("OUTWARD", "depends on", "is required for", {"D-1"})},
         custom, {"B-1"}, {}, {"S-1", "S-1"}},
        {"a slot feeds both lists",
         {link("OUTWARD", "parent for", "subtask of", {"X"})},
         [] {
             // The aggregation verb keeps its default, which is also `parent for`, so one slot
             // matches both settings and `X` must appear as a dependency and as a child.
             TimelineConfig both;
             both.dependency_link = "parent for";
             return both;
         }(),
         {"X"}, {}, {"X"}},
    };
    for (const Case& c : cases) {
        std::string links = "[";
        for (const auto& l : c.links) {
            // The opening bracket is already in the string, so a length above 1 means that a link
            // has been written and a comma is due.
            links += (links.size() > 1 ? "," : "") + l;
        }
        links += "]";
        const TimelineEntry entry = quarnet::api::timeline_entry_from_issue(issue_with("", links), c.config);
        EXPECT_EQ(entry.dependencies, c.dependencies) << c.label;
        EXPECT_EQ(entry.parent, c.parent) << c.label;
        EXPECT_EQ(entry.children, c.children) << c.label;
    }
}

// The query part of a single issue read. The tests compare it literally with the request target,
// so a change in the fields asked for, or in their order, has to be made here too.
constexpr const char* kIssueFields =
    "?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name,minutes)),"
    "links(direction,linkType(name,sourceToTarget,targetToSource),issues(idReadable))";

TEST(BuildTimeline, ReadsEachGivenIdInOrderRepeatsIncluded) {
    support::TrackerSession s;
    // Registered by path alone, so the reply is found whatever the query part; the full targets
    // are checked through the journal further down.
    s.tracker.on("GET", "/api/issues/A-1", [](const support::Recorded&) {
        return support::Reply::json(200, R"({"idReadable":"A-1","summary":"first"})");
    }, support::Match::path);
    s.tracker.on("GET", "/api/issues/B%202", support::Reply::json(200, R"({"idReadable":"B 2","summary":"second"})"),
                 support::Match::path);
    // `A-1` appears twice and must be fetched twice: three ids give three requests and three
    // entries. The space in `B 2` is encoded in the path.
    const auto timeline = s.run(quarnet::api::build_timeline(
        s.client(), TimelineSelector{TimelineSelector::Ids{{"A-1", "B 2", "A-1"}}}, {}));
    ASSERT_EQ(timeline.entries.size(), 3u);
    EXPECT_EQ(timeline.entries[1].summary, "second");
    const auto journal = s.tracker.journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].target, std::string("/api/issues/A-1") + kIssueFields);
    EXPECT_EQ(journal[1].target, std::string("/api/issues/B%202") + kIssueFields);
    EXPECT_EQ(journal[2].target, journal[0].target);
}

TEST(BuildTimeline, AQuerySelectsTheIssuesPageByPage) {
    support::TrackerSession s;
    // The query text is encoded, with `:` as `%3A` and `#` as `%23`. A bare `#` would start the
    // URL fragment and cut off the rest of the query.
    const std::string search = "/api/issues?fields=idReadable&query=project%3A%20X%20%23Open&$top=100&$skip=0";
    s.tracker.on("GET", search, support::Reply::json(200, R"([{"idReadable":"X-2"},{"idReadable":"X-1"}])"));
    // The replies are registered in the opposite order to the search result, so the order of the
    // entries can come only from the search.
    for (const char* id : {"X-1", "X-2"}) {
        s.tracker.on("GET", fmt::format("/api/issues/{}{}", id, kIssueFields),
                     support::Reply::json(200, fmt::format(R"({{"idReadable":"{}"}})", id)));
    }
    const auto timeline = s.run(quarnet::api::build_timeline(
        s.client(), TimelineSelector{TimelineSelector::Query{"project: X #Open"}}, {}));
    ASSERT_EQ(timeline.entries.size(), 2u);
    EXPECT_EQ(timeline.entries[0].id, "X-2");
    EXPECT_EQ(timeline.entries[1].id, "X-1");
    EXPECT_EQ(s.tracker.journal().front().target, search);

    support::TrackerSession none;
    // With no hits the search is the only request, and an empty timeline is a normal result, not
    // an error.
    none.tracker.on("GET", "/api/issues", support::Reply::json(200, "[]"), support::Match::path);
    const auto empty = none.run(quarnet::api::build_timeline(
        none.client(), TimelineSelector{TimelineSelector::Query{"nothing"}}, {}));
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_EQ(none.tracker.journal().size(), 1u);
}

TEST(BuildTimeline, AnyFailedReadFailsTheTimeline) {
    support::TrackerSession s;
    s.tracker.on("GET", "/api/issues/A-1", support::Reply::json(200, R"({"idReadable":"A-1"})"), support::Match::path);
    s.tracker.on("GET", "/api/issues/A-2", support::Reply::json(404, R"({"error":"no"})"), support::Match::path);
    // The reads go in order and stop at the first failure: `A-1` succeeds, `A-2` gives 404, and
    // `A-3` is not requested, which leaves two requests in the journal.
    EXPECT_THROW(s.run(quarnet::api::build_timeline(
                     s.client(), TimelineSelector{TimelineSelector::Ids{{"A-1", "A-2", "A-3"}}}, {})),
                 quarnet::client::ClientError);
    EXPECT_EQ(s.tracker.journal().size(), 2u);

    // The requests of the first half must go, or the check for an empty journal below would fail.
    s.tracker.clear_journal();
    // `..` cannot be a path segment. It comes second here, yet `A-1` is not requested either: the
    // ids are checked before the first read.
    EXPECT_THROW(s.run(quarnet::api::build_timeline(
                     s.client(), TimelineSelector{TimelineSelector::Ids{{"A-1", ".."}}}, {})),
                 quarnet::api::ApiError);
    EXPECT_TRUE(s.tracker.journal().empty());
}

}  // namespace
