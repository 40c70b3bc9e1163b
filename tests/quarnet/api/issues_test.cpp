/*
 * Checks the issue reads against a fake tracker, both by what they return and by the exact
 * requests they send. A test opens a session, registers replies on its tracker, runs a read
 * through the session's client and compares the tracker's journal with the expected targets in
 * order. The usual replies number the issues and derive an issue's sprint from the id in the path,
 * so a result can be traced to the request that filled it. A failure in the middle of a read comes
 * from a narrower reply put over these.
 */
#include "quarnet/api/issues.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "quarnet/api/error.hpp"
#include "support/tracker_session.hpp"
#include "support/captured_log.hpp"

namespace {

using support::Match;
using support::Recorded;
using support::Reply;

constexpr const char* kSearch =
    "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name)),"
    "assignee(fullName,login)&query=";

// Rows carry absolute numbers, so pages join without a gap: from 200 and count 50 give A-200 to
// A-249. A count of 0 gives [].
std::string issues_json(int from, int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        out += fmt::format("{}{{\"idReadable\":\"A-{}\",\"summary\":\"s{}\"}}", i == 0 ? "" : ",", from + i, from + i);
    }
    return out + "]";
}

// The tag $skip= is 6 characters long, and stoi stops at the first character that is no digit. A
// target without it reads as skip 0, which a single-page search needs.
int skip_of(const Recorded& r) {
    const auto at = r.target.find("$skip=");
    return at == std::string::npos ? 0 : std::stoi(r.target.substr(at + 6));
}

// `total` issues A-0, A-1, ... served in pages; every issue is in the sprint named after it.
void serve(support::FakeTracker& tracker, int total) {
    tracker.on("GET", "/api/issues", [total](const Recorded& r) {
        const int skip = skip_of(r);
        // min caps a page at 100 rows and max keeps the count from going below zero past the end.
        // With 250 issues skip 200 leaves 50 rows.
        return Reply::json(200, issues_json(skip, std::max(0, std::min(100, total - skip))));
    }, Match::path);
    tracker.on("GET", "/api/issues/", [](const Recorded& r) {
        // /api/issues/ is 12 characters long, so the position of /sprints less 12 is the length of
        // the id: in /api/issues/A-7/sprints it is 15 - 12 = 3, which cuts out A-7.
        const auto id = r.path().substr(std::string("/api/issues/").size(), r.path().find("/sprints") - 12);
        return Reply::json(200, fmt::format(R"([{{"id":"1-{}","name":"S {}"}}])", id, id));
    }, Match::prefix);
}

std::string sprints_target(int n) {
    return fmt::format("/api/issues/A-{}/sprints?fields=id,name&$top=100&$skip=0", n);
}

TEST(FetchIssuesPage, TopAndSkipOnlyWhenGiven) {
    struct Case {
        std::optional<std::uint32_t> top, skip;
        std::string tail;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, ""},
        {5, std::nullopt, "&$top=5"},
        {std::nullopt, 20, "&$skip=20"},
        {10, 20, "&$top=10&$skip=20"},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        // With no issues there are no sprints to read, so the search is the one request in the
        // journal.
        serve(s.tracker, 0);
        s.run(quarnet::api::fetch_issues_page(s.client(), "for: me #Unresolved", c.top, c.skip));
        const auto journal = s.tracker.journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].target, std::string(kSearch) + "for%3A%20me%20%23Unresolved" + c.tail);
    }
}

TEST(FetchIssuesPage, AFailedSprintReadLeavesThatIssueWithoutSprints) {
    support::TrackerSession s;
    support::CapturedApiLog log;
    serve(s.tracker, 3);
    // Covers issue A-1 alone; A-0 and A-2 still get their sprint from the prefix reply.
    s.tracker.on("GET", sprints_target(1), Reply::status(403, "no"));
    const auto issues = s.run(quarnet::api::fetch_issues_page(s.client(), "x", std::nullopt, std::nullopt));

    ASSERT_EQ(issues.size(), 3u);
    EXPECT_EQ(issues[0].id_readable, "A-0");
    ASSERT_EQ(issues[0].sprints.size(), 1u);
    EXPECT_EQ(issues[0].sprints[0].name, "S A-0");
    EXPECT_TRUE(issues[1].sprints.empty());
    ASSERT_EQ(issues[2].sprints.size(), 1u);

    const auto journal = s.tracker.journal();
    // One search and three sprint reads: the refused read is not repeated and does not stop the
    // one after it.
    ASSERT_EQ(journal.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(journal[i + 1].target, sprints_target(i));
    }
    const auto events = log.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["level"], "WARN");
    EXPECT_EQ(events[0]["fields"]["message"], "could not fetch sprints for issue; continuing");
    EXPECT_EQ(events[0]["fields"]["issue"], "A-1");
    EXPECT_EQ(events[0]["fields"]["error"],
              fmt::format("HTTP 403 from {}{}: no", s.tracker.base_url(), sprints_target(1)));
}

TEST(FetchIssuesPage, AFailedSearchMakesNoSprintReads) {
    support::TrackerSession s;
    s.tracker.on("GET", "/api/issues", Reply::status(400, "bad query"), Match::path);
    EXPECT_THROW(s.run(quarnet::api::fetch_issues_page(s.client(), "x", 5, std::nullopt)),
                 quarnet::client::ClientError);
    EXPECT_EQ(s.tracker.journal().size(), 1u);
}

TEST(FetchIssuesAll, PagesOfOneHundredEachFollowedByItsSprintReads) {
    support::TrackerSession s;
    support::CapturedApiLog log;
    serve(s.tracker, 250);
    const auto issues = s.run(quarnet::api::fetch_issues_all(s.client(), "for:me"));

    ASSERT_EQ(issues.size(), 250u);
    std::vector<std::string> expected;
    // The sprints of a page are read before the next page is asked for, so 250 issues give 3
    // searches and 250 sprint reads, 253 requests in this interleaved order.
    for (int page = 0; page < 3; ++page) {
        expected.push_back(fmt::format("{}for%3Ame&$top=100&$skip={}", kSearch, page * 100));
        for (int i = page * 100; i < std::min(250, page * 100 + 100); ++i) {
            expected.push_back(sprints_target(i));
        }
    }
    std::vector<std::string> sent;
    for (const auto& r : s.tracker.journal()) {
        sent.push_back(r.target);
    }
    EXPECT_EQ(sent, expected);
    for (int i = 0; i < 250; ++i) {
        ASSERT_EQ(issues[i].id_readable, fmt::format("A-{}", i));
        ASSERT_EQ(issues[i].sprints.at(0).name, fmt::format("S A-{}", i));
    }

    const auto events = log.events();
    ASSERT_EQ(events.size(), 4u);
    for (int page = 0; page < 3; ++page) {
        EXPECT_EQ(events[page]["fields"]["message"], "fetched issue page");
        EXPECT_EQ(events[page]["fields"]["skip"], page * 100);
        EXPECT_EQ(events[page]["fields"]["page_size"], 100);
        EXPECT_EQ(events[page]["fields"]["page_len"], page == 2 ? 50 : 100);
    }
    EXPECT_EQ(events[3]["fields"]["message"], "issue search complete");
    EXPECT_EQ(events[3]["fields"]["total"], 250);
}

TEST(FetchIssuesAll, AFailingPageFailsWithoutAPartialList) {
    support::TrackerSession s;
    serve(s.tracker, 250);
    s.tracker.on("GET", std::string(kSearch) + "x&$top=100&$skip=100", Reply::status(404, "gone"));
    EXPECT_THROW(s.run(quarnet::api::fetch_issues_all(s.client(), "x")), quarnet::client::ClientError);
    const auto journal = s.tracker.journal();
    // The first search, its 100 sprint reads and the failing second search: the work done for page
    // one is lost with the exception.
    ASSERT_EQ(journal.size(), 102u);
    EXPECT_EQ(journal.back().target, std::string(kSearch) + "x&$top=100&$skip=100");
}

TEST(FetchIssues, WithATopOnePageWithoutAllPagesThenTheSprints) {
    {
        support::TrackerSession s;
        serve(s.tracker, 3);
        const auto issues = s.run(quarnet::api::fetch_issues(s.client(), "x", 5));
        EXPECT_EQ(issues.size(), 3u);
        EXPECT_EQ(s.tracker.journal().at(0).target, std::string(kSearch) + "x&$top=5");
    }
    support::TrackerSession s;
    // 101 is the smallest total that needs a second page, and its 103 requests are 2 searches and
    // 101 sprint reads. Here both searches come before the first sprint read, unlike in
    // fetch_issues_all.
    serve(s.tracker, 101);
    const auto issues = s.run(quarnet::api::fetch_issues(s.client(), "x", std::nullopt));
    ASSERT_EQ(issues.size(), 101u);
    const auto journal = s.tracker.journal();
    ASSERT_EQ(journal.size(), 103u);
    EXPECT_EQ(journal[0].target, std::string(kSearch) + "x&$top=100&$skip=0");
    EXPECT_EQ(journal[1].target, std::string(kSearch) + "x&$top=100&$skip=100");
    EXPECT_EQ(journal[2].target, sprints_target(0));
    EXPECT_EQ(journal[102].target, sprints_target(100));
    EXPECT_EQ(issues[100].sprints.at(0).name, "S A-100");
}

TEST(ListIssueCustomFields, ReadsTheFieldsOfOneIssue) {
    support::TrackerSession s;
    const std::string target =
        "/api/issues/A%201?fields=customFields(name,value($type,name,presentation,fullName,login,minutes,text))";
    s.tracker.on("GET", target, Reply::json(200, R"({"customFields":[{"name":"State","value":{"name":"Open"}}]})"));
    const auto fields = s.run(quarnet::api::list_issue_custom_fields(s.client(), "A 1"));
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "State");
    EXPECT_EQ(fields[0].value["name"], "Open");

    // The second reply for the same target takes the place of the first. A body without
    // customFields reads as an empty list, not as an error.
    s.tracker.on("GET", target, Reply::json(200, R"({"idReadable":"A 1"})"));
    EXPECT_TRUE(s.run(quarnet::api::list_issue_custom_fields(s.client(), "A 1")).empty());
}

TEST(ListIssueCustomFields, RefusesADotIdBeforeSending) {
    support::TrackerSession s;
    // Dots are not percent-encoded, and a .. segment means the parent in a URL path, so encoding
    // could not keep this id in its place.
    EXPECT_THROW(s.run(quarnet::api::list_issue_custom_fields(s.client(), "..")), quarnet::api::ApiError);
    EXPECT_TRUE(s.tracker.journal().empty());
}

}  // namespace
