/*
 * Checks the inspection of an issue, which reads the issue itself and then its comments, work
 * items, sprints and links, one request after another. Only the first read is essential: if it
 * fails, the whole call fails. When a later read fails, its list stays empty, a warning is added
 * and the remaining reads go on. The tests start from a tracker that answers everything and then
 * replace single replies to make chosen reads fail.
 */
#include "quarnet/api/inspect.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "base/log.hpp"
#include "quarnet/api/error.hpp"
#include "support/tracker_session.hpp"

namespace {

const std::string kIssue =
    "/api/issues/ABC-1?fields=idReadable,summary,description,customFields(name,value(login,fullName,presentation,"
    "name,minutes))";
const std::string kComments =
    "/api/issues/ABC-1/comments?fields=id,created,updated,text,author(login,fullName)&$top=100&$skip=0";
const std::string kWorkItems =
    "/api/issues/ABC-1/timeTracking/workItems?fields=date,duration(minutes,presentation),author(login,fullName),text"
    "&$top=100&$skip=0";
// Has no query because sprints are served and compared by path alone, so their field list is not
// tied down here.
const std::string kSprints = "/api/issues/ABC-1/sprints";
const std::string kLinks =
    "/api/issues/ABC-1/links?fields=direction,linkType(name,localizedName,sourceToTarget,targetToSource,directed),"
    "issues(idReadable,summary,resolved)&$top=100&$skip=0";

/// A tracker that answers every read of the inspection.
void serve_all(support::FakeTracker& tracker, std::string links = "[]") {
    // A test that registers the same target again replaces the reply set here, so serve_all has to
    // run before any failing reply is added.
    tracker.on("GET", kIssue, support::Reply::json(200, R"({"idReadable":"ABC-1","summary":"Crash"})"));
    tracker.on("GET", kComments, support::Reply::json(200, R"([{"id":"c1","text":"hello"}])"));
    tracker.on("GET", kWorkItems, support::Reply::json(200, R"([{"date":1,"duration":{"minutes":30}}])"));
    tracker.on("GET", kSprints, support::Reply::json(200, R"([{"id":"s1","name":"Sprint 1"}])"), support::Match::path);
    tracker.on("GET", kLinks, support::Reply::json(200, std::move(links)));
}

// Collects log records of quarnet::api at warn level and above, so a test creates it before the
// call it watches. The sink is declared first because members are initialised in order and the
// logger's configuration copies the pointer.
struct Captured {
    std::shared_ptr<base::log::CaptureSink> sink = std::make_shared<base::log::CaptureSink>();
    base::log::ScopedLogger logger{
        base::log::Config{.filter = *base::log::Filter::parse("quarnet::api=warn"), .sink = sink}};
};

TEST(InspectIssue, AFailedCommentsReadLeavesTheRestAndAWarning) {
    support::TrackerSession s;
    serve_all(s.tracker);
    s.tracker.on("GET", kComments, support::Reply::status(403, "no comments for you"));
    Captured log;
    const auto result = s.run(quarnet::api::inspect_issue(s.client(), "ABC-1"));

    EXPECT_EQ(result.issue.summary, "Crash");
    EXPECT_TRUE(result.comments.empty());
    ASSERT_EQ(result.work_items.size(), 1u);
    EXPECT_EQ(result.work_items[0].duration.minutes, 30);
    ASSERT_EQ(result.sprints.size(), 1u);
    // A warning is the name of the read followed by the client's error text, with the status, the
    // full URL and the reply body.
    const std::vector<std::string> warnings = {"comments: HTTP 403 from " + s.tracker.base_url() + kComments +
                                               ": no comments for you"};
    EXPECT_EQ(result.warnings, warnings);

    const auto journal = s.tracker.journal();
    // All five requests are made although the second one failed, and always in this order.
    ASSERT_EQ(journal.size(), 5u);
    EXPECT_EQ(journal[0].target, kIssue);
    EXPECT_EQ(journal[1].target, kComments);
    EXPECT_EQ(journal[2].target, kWorkItems);
    EXPECT_EQ(journal[3].path(), kSprints);
    EXPECT_EQ(journal[4].target, kLinks);

    const auto records = log.sink->records();
    // The same failure is logged once, with the issue id as a field. The checks look for
    // fragments, so the rest of the line is free to change.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find(" WARN "), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("issue=\"ABC-1\""), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("error=\"HTTP 403 from "), std::string::npos) << records[0];
}

TEST(InspectIssue, EveryLaterReadMayFailInRequestOrder) {
    support::TrackerSession s;
    serve_all(s.tracker);
    for (const std::string& target : {kComments, kWorkItems, kLinks}) {
        s.tracker.on("GET", target, support::Reply::status(404, "gone"));
    }
    // Sprints fail in another way: the status is 200, but the body is an object where a list is
    // expected, so the warning speaks of decoding and not of an HTTP status.
    s.tracker.on("GET", kSprints, support::Reply::json(200, "{}"), support::Match::path);
    const auto result = s.run(quarnet::api::inspect_issue(s.client(), "ABC-1"));
    ASSERT_EQ(result.warnings.size(), 4u);
    EXPECT_TRUE(result.warnings[0].starts_with("comments: HTTP 404 from "));
    EXPECT_TRUE(result.warnings[1].starts_with("work items: HTTP 404 from "));
    EXPECT_TRUE(result.warnings[2].starts_with("sprints: decode response from ")) << result.warnings[2];
    EXPECT_TRUE(result.warnings[3].starts_with("links: HTTP 404 from "));
    EXPECT_TRUE(result.comments.empty() && result.work_items.empty() && result.sprints.empty() &&
                result.links.empty());
}

TEST(InspectIssue, AnUnreadableLinkEntryIsDroppedWithItsIndex) {
    support::TrackerSession s;
    // Entry 0 lacks a direction, entry 1 has a number in place of its issues, entry 2 has no
    // issues and entry 3 is empty. Only the wrong type makes an entry unreadable.
    serve_all(s.tracker, R"([
        {"linkType":{"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for"},
         "issues":[{"idReadable":"D-1","summary":"dep","resolved":17}]},
        {"direction":"OUTWARD","issues":5},
        {"direction":"INWARD","linkType":{"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for"}},
        {}
    ])");
    const auto result = s.run(quarnet::api::inspect_issue(s.client(), "ABC-1"));
    // The index counts from zero in the reply, not in the result: once entry 1 is dropped,
    // links[1] holds entry 2.
    const std::vector<std::string> warnings = {"links: skipped entry 1: invalid type: integer `5`, expected a sequence"};
    EXPECT_EQ(result.warnings, warnings);
    ASSERT_EQ(result.links.size(), 3u);
    // A missing direction reads as OUTWARD. The verb follows the direction: OUTWARD takes
    // sourceToTarget, here depends on, and INWARD takes targetToSource, here is required for.
    // Without a linkType there is no verb.
    EXPECT_EQ(result.links[0].direction, "OUTWARD");
    EXPECT_EQ(result.links[0].verb, "depends on");
    EXPECT_EQ(result.links[0].id, "");
    ASSERT_EQ(result.links[0].issues.size(), 1u);
    EXPECT_EQ(result.links[0].issues[0].resolved, 17);
    EXPECT_EQ(result.links[1].direction, "INWARD");
    EXPECT_EQ(result.links[1].verb, "is required for");
    // An entry that merely lacks keys still reads.
    EXPECT_EQ(result.links[2].direction, "OUTWARD");
    EXPECT_EQ(result.links[2].verb, std::nullopt);
}

TEST(InspectIssue, AFailedIssueReadFailsTheWholeInspection) {
    support::TrackerSession s;
    serve_all(s.tracker);
    s.tracker.on("GET", kIssue, support::Reply::status(404, "no such issue"));
    EXPECT_THROW(s.run(quarnet::api::inspect_issue(s.client(), "ABC-1")), quarnet::client::ClientError);
    // The other four replies are ready, but none of them is asked for once the issue cannot be
    // read.
    EXPECT_EQ(s.tracker.journal().size(), 1u);

    // Emptied so that the last check sees only the second call, whose id is refused before a
    // request is made.
    s.tracker.clear_journal();
    EXPECT_THROW(s.run(quarnet::api::inspect_issue(s.client(), "..")), quarnet::api::ApiError);
    EXPECT_TRUE(s.tracker.journal().empty());
}

}  // namespace
