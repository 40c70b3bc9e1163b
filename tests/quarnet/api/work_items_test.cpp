/*
 * Runs the work item calls of quarnet::api against a fake tracker and checks what the caller gets
 * back, what it throws and which requests went out. A test first registers replies by method and
 * target, then runs the coroutine through the session, then reads the tracker's journal, which
 * keeps requests in the order they came. Registering the same method and target again replaces the
 * earlier reply. The daily sync cases share one table, and each runs in a session of its own so
 * that its journal starts empty.
 */
#include "quarnet/api/work_items.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/captured_log.hpp"
#include "quarnet/api/error.hpp"
#include "support/tracker_session.hpp"

namespace {

using quarnet::client::ClientError;
using support::Match;
using support::Reply;

// The query is part of the target, so a changed field list or field order breaks these tests even
// when the path stays the same.
constexpr const char* kAddPath = "/api/issues/A-1/timeTracking/workItems?fields=date,duration(minutes),author(login),text";
constexpr const char* kCommentPath = "/api/issues/A-1/comments?fields=id,text";
constexpr const char* kA1StatePath = "/api/issues/A-1?fields=idReadable,customFields(name,value(name))";
constexpr const char* kAssigned = "/api/issues?fields=idReadable,summary,updated&query=for:me&$top=100&$skip=0";

// Puts the id in as it stands, so it fits ids that need no percent-encoding, such as A-1.
std::string dates_target(std::string_view issue) {
    return fmt::format("/api/issues/{}/timeTracking/workItems?fields=date&$top=100&$skip=0", issue);
}

TEST(AddWorkItem, ChecksThenOnePost) {
    support::TrackerSession s;
    const std::pair<std::uint32_t, std::string> refused[] = {
        {0, "minutes must be positive"},
        {30, "description is required"},
    };
    // Both cases pass an empty text. With 0 minutes the complaint is about the minutes, so that
    // check comes first; with 30 it is about the text.
    for (const auto& [minutes, message] : refused) {
        try {
            s.run(quarnet::api::add_work_item(s.client(), "A-1", minutes, ""));
            ADD_FAILURE() << message;
        } catch (const quarnet::api::ApiError& e) {
            EXPECT_EQ(e.message(), message);
        }
    }
    // Both refusals come before any request is made.
    EXPECT_TRUE(s.tracker.journal().empty());

    s.tracker.on("POST", kAddPath, Reply::json(200, "{}"));
    // Two spaces count as a description and are sent untrimmed; 90 minutes become "90m", not hours
    // and minutes.
    s.run(quarnet::api::add_work_item(s.client(), "A-1", 90, "  "));
    const auto journal = s.tracker.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].target, kAddPath);
    EXPECT_EQ(journal[0].body, R"({"duration":{"presentation":"90m"},"text":"  "})");

    s.tracker.on("POST", kAddPath, Reply::status(502, "bad gateway"));
    EXPECT_THROW(s.run(quarnet::api::add_work_item(s.client(), "A-1", 5, "x")), ClientError);
    // One request from the accepted call and one from the 502: a failed POST is not sent again, as
    // a repeat could log the time twice.
    EXPECT_EQ(s.tracker.journal().size(), 2u);
}

TEST(ListWorkItemsFull, ReadsAllPagesOfTheIssue) {
    support::TrackerSession s;
    // The space in "A 1" must reach the tracker as %20. Two items are fewer than the 100 asked
    // for, and no reply is registered for $skip=100.
    s.tracker.on("GET",
                 "/api/issues/A%201/timeTracking/workItems?fields=id,date,duration(minutes,presentation),"
                 "author(login,fullName),text&$top=100&$skip=0",
                 Reply::json(200, R"([{"id":"8-1","date":5,"duration":{"minutes":30,"presentation":"30m"},)"
                                  R"("author":{"login":"jdoe","fullName":"J Doe"},"text":"t"},{"id":"8-2"}])"));
    const auto items = s.run(quarnet::api::list_work_items_full(s.client(), "A 1"));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "8-1");
    EXPECT_EQ(items[0].duration.minutes, 30);
    EXPECT_EQ(items[0].author.login, "jdoe");
    // The second item has nothing but an id, so an absent date, duration, author or text must not
    // fail the read.
    EXPECT_EQ(items[1].id, "8-2");
}

TEST(DeleteWorkItem, OneDeleteOfBothIdsNeverRepeated) {
    support::TrackerSession s;
    s.tracker.on("DELETE", "/api/issues/A-1/timeTracking/workItems/123-45", Reply::json(200, ""));
    s.run(quarnet::api::delete_work_item(s.client(), "A-1", "123-45"));
    s.tracker.on("DELETE", "/api/issues/A-1/timeTracking/workItems/9", Reply::status(500, "down"));
    EXPECT_THROW(s.run(quarnet::api::delete_work_item(s.client(), "A-1", "9")), ClientError);
    // As a path segment ".." means the parent, which would point the DELETE at another resource,
    // so it is refused with an ApiError instead of being sent.
    EXPECT_THROW(s.run(quarnet::api::delete_work_item(s.client(), "A-1", "..")), quarnet::api::ApiError);
    const auto journal = s.tracker.journal();
    // Three calls failed or succeeded, but two requests went out: the 500 was not repeated and
    // ".." never left.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].method, "DELETE");
    EXPECT_EQ(journal[1].target, "/api/issues/A-1/timeTracking/workItems/9");
}

TEST(CheckWork, WindowIncludesItsStartExcludesItsEndAndReportsUnreadIssues) {
    constexpr std::int64_t day = 86'400'000;
    // 19'000 whole days in milliseconds, 1'641'600'000'000; the window runs from here up to, but
    // not including, start + day.
    constexpr std::int64_t start = 19'000 * day;
    support::TrackerSession s;
    support::CapturedApiLog log;
    s.tracker.on("GET", kAssigned,
                 Reply::json(200, R"([{"idReadable":"A-1","summary":"at start","updated":1},)"
                                  R"({"idReadable":"A-2","summary":"at end"},{"idReadable":"A-3","summary":"none"},)"
                                  R"({"idReadable":"A-4","summary":"undated"},{"idReadable":"A-5","summary":"hidden"},)"
                                  R"({"idReadable":"A-6","summary":"null date"},{"idReadable":"A-7"}])"));
    // One item inside the window is enough: A-1 counts as logged although its other item, dated 1,
    // lies far before it. The doubled braces are fmt's escape for literal ones.
    s.tracker.on("GET", dates_target("A-1"), Reply::json(200, fmt::format(R"([{{"date":{}}},{{"date":1}}])", start)));
    s.tracker.on("GET", dates_target("A-2"), Reply::json(200, fmt::format(R"([{{"date":{}}}])", start + day)));
    s.tracker.on("GET", dates_target("A-3"), Reply::json(200, "[]"));
    s.tracker.on("GET", dates_target("A-4"), Reply::json(200, "[{}]"));
    s.tracker.on("GET", dates_target("A-5"), Reply::status(403, "forbidden"));
    // A null date is not the same as an absent one: A-4's item without a date is read and just
    // does not count, while this reply fails to decode and makes A-6 unread.
    s.tracker.on("GET", dates_target("A-6"), Reply::json(200, R"([{"date":null}])"));
    s.tracker.on("GET", dates_target("A-7"), Reply::json(200, fmt::format(R"([{{"date":{}}}])", start - 1)));

    const auto check = s.run(quarnet::api::check_work(s.client(), start, start + day));

    // A-2 is dated exactly at the end and A-7 one millisecond before the start, so both are
    // missing. A-7 has no summary, which leaves nothing after the colon. The order is that of the
    // listing.
    const std::vector<std::string> missing = {"A-2: at end", "A-3: none", "A-4: undated", "A-7: "};
    EXPECT_EQ(check.missing, missing);
    // Issues whose items could not be read are kept apart from the missing ones, since nothing is
    // known about their work.
    ASSERT_EQ(check.unread.size(), 2u);
    EXPECT_EQ(check.unread[0].id_readable, "A-5");
    EXPECT_EQ(check.unread[0].summary, "hidden");
    EXPECT_EQ(check.unread[0].error, fmt::format("HTTP 403 from {}{}: forbidden", s.tracker.base_url(), dates_target("A-5")));
    EXPECT_EQ(check.unread[1].id_readable, "A-6");
    EXPECT_TRUE(check.unread[1].error.starts_with("decode response from ")) << check.unread[1].error;

    const auto events = log.events();
    // One warning for each unread issue, in the same order and with the same error text as the
    // result.
    ASSERT_EQ(events.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i]["level"], "WARN");
        EXPECT_EQ(events[i]["fields"]["message"], "could not fetch work items for issue; skipping");
        EXPECT_EQ(events[i]["fields"]["issue"], check.unread[i].id_readable);
        EXPECT_EQ(events[i]["fields"]["error"], check.unread[i].error);
    }
    const auto journal = s.tracker.journal();
    // One listing and one request for each of the seven issues; the 403 for A-5 neither stops the
    // later ones nor is retried.
    ASSERT_EQ(journal.size(), 8u);
    EXPECT_EQ(journal[0].target, kAssigned);
    EXPECT_EQ(journal[7].target, dates_target("A-7"));
}

TEST(CheckWork, AFailedListingFailsTheCheck) {
    support::TrackerSession s;
    s.tracker.on("GET", kAssigned, Reply::status(401, "who"));
    // Without the list of issues there is nothing to report on, so this error is thrown, unlike
    // the failure of a single issue's items.
    EXPECT_THROW(s.run(quarnet::api::check_work(s.client(), 0, 1)), ClientError);
}

struct SyncCase {
    std::string name;
    // 0 minutes and an empty text stand for a step that was not asked for; a text of one space
    // counts as given.
    std::uint32_t minutes;
    std::string work, comment, state;
    std::vector<std::string> labels;  // on success, or done before the failure
    std::vector<std::string> sent;    // "POST target body" of each request
    // No value means that the call must succeed.
    std::optional<std::string> error;
};

TEST(DailySync, StepsInOrderAndPartialFailures) {
    const std::string work_item = std::string("POST ") + kAddPath;
    const std::string comment = std::string("POST ") + kCommentPath;
    const std::string state = std::string("POST ") + kA1StatePath;
    // The order is work item, comment, state, and the first failure ends the run. Without a work
    // text the comment serves for the work item too, so "done it" is sent twice; with one, the
    // comment text goes only to the comment. A work text without minutes asks for nothing.
    const SyncCase cases[] = {
        {"work text alone", 0, "w", "", "", {}, {}, "nothing to do: provide --minutes, --comment, or --state"},
        {"minutes alone", 45, "", "", "", {}, {}, "work log requires --work or --comment when --minutes is set"},
        {"minutes and comment",
         45, "", "done it", "", {"logged 45 minutes", "added comment"},
         {work_item + R"( {"duration":{"presentation":"45m"},"text":"done it"})", comment + R"( {"text":"done it"})"},
         std::nullopt},
        {"state only", 0, "", "", "Done", {"set state to Done"},
         {state + R"( {"customFields":[{"name":"State","$type":"StateIssueCustomField","value":{"name":"Done"}}]})"},
         std::nullopt},
        {"work text wins for the work item", 30, "coding", " ", "", {"logged 30 minutes", "added comment"},
         {work_item + R"( {"duration":{"presentation":"30m"},"text":"coding"})", comment + R"( {"text":" "})"},
         std::nullopt},
        {"state fails after work and comment", 30, "w", "c", "Broken", {"logged 30 minutes", "added comment"},
         {work_item + R"( {"duration":{"presentation":"30m"},"text":"w"})", comment + R"( {"text":"c"})",
          state + R"( {"customFields":[{"name":"State","$type":"StateIssueCustomField","value":{"name":"Broken"}}]})"},
         "HTTP 403 from {base}" + std::string(kA1StatePath) + ": no such state"},
        {"comment fails after work", 30, "w", "fail", "Done", {"logged 30 minutes"},
         {work_item + R"( {"duration":{"presentation":"30m"},"text":"w"})", comment + R"( {"text":"fail"})"},
         "HTTP 500 from {base}" + std::string(kCommentPath) + ": down"},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        s.tracker.on("POST", kAddPath, Reply::json(200, "{}"));
        // The replies depend on the body, so the same handlers serve the cases that succeed and
        // those that fail.
        s.tracker.on("POST", kCommentPath, [](const support::Recorded& r) {
            return r.body == R"({"text":"fail"})" ? Reply::status(500, "down") : Reply::json(200, "{}");
        });
        s.tracker.on("POST", kA1StatePath, [](const support::Recorded& r) {
            return r.body.find("Broken") != std::string::npos ? Reply::status(403, "no such state")
                                                              : Reply::json(200, "{}");
        });
        try {
            const auto labels =
                s.run(quarnet::api::daily_sync(s.client(), "A-1", c.minutes, c.work, c.comment, c.state));
            EXPECT_FALSE(c.error) << c.name;
            EXPECT_EQ(labels, c.labels) << c.name;
        } catch (const quarnet::api::DailySyncFailure& failure) {
            // Guards the dereference below; a failure here leaves the test and skips the remaining
            // cases.
            ASSERT_TRUE(c.error) << c.name << ": " << failure.what();
            std::string expected = *c.error;
            // The tracker's address is known only once the session runs, so the table holds a mark
            // of 6 characters in its place. The two refusals have no mark and stay as they are.
            if (const auto at = expected.find("{base}"); at != std::string::npos) {
                expected.replace(at, 6, s.tracker.base_url());
            }
            EXPECT_EQ(failure.what(), expected) << c.name;
            EXPECT_EQ(failure.completed(), c.labels) << c.name;
        }
        // Checked after success and failure alike, so a step sent after the one that failed would
        // show.
        std::vector<std::string> sent;
        for (const auto& r : s.tracker.journal()) {
            sent.push_back(fmt::format("{} {} {}", r.method, r.target, r.body));
        }
        EXPECT_EQ(sent, c.sent) << c.name;
    }
}

TEST(DailySync, TheFailureCarriesTheStepsOwnError) {
    support::TrackerSession s;
    s.tracker.on("POST", kCommentPath, Reply::status(404, "gone"));
    try {
        s.run(quarnet::api::daily_sync(s.client(), "A-1", 0, "", "c", ""));
        ADD_FAILURE();
    } catch (const quarnet::api::DailySyncFailure& failure) {
        EXPECT_TRUE(failure.completed().empty());
        try {
            // The stored exception keeps its type, so a caller can still get at the HTTP status
            // behind the failure.
            std::rethrow_exception(failure.error());
        } catch (const ClientError& e) {
            EXPECT_EQ(e.status(), 404);
        }
    }
}

}  // namespace
