#include "quarnet/api/pages.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json.hpp"
#include "invalid_message.hpp"
#include "quarnet/api/activities.hpp"
#include "quarnet/api/boards.hpp"
#include "quarnet/api/articles.hpp"
#include "quarnet/api/attachments.hpp"
#include "quarnet/api/inspect.hpp"
#include "quarnet/api/issues.hpp"
#include "quarnet/api/links.hpp"
#include "quarnet/api/projects.hpp"
#include "quarnet/api/timeline.hpp"
#include "quarnet/api/vcs.hpp"
#include "quarnet/api/work_items.hpp"
#include "support/paged_rows.hpp"
#include "support/tracker_session.hpp"

namespace {

using base::json::Raw;

std::string rows_json(int from, int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        out += fmt::format("{}{{\"n\":{}}}", i == 0 ? "" : ",", from + i);
    }
    return out + "]";
}

struct PageCase {
    int total;
    std::vector<std::string> skips;
};

TEST(FetchAllPages, PagesOfOneHundredUntilAShortPage) {
    const PageCase cases[] = {
        {0, {"0"}},
        {100, {"0", "100"}},
        {250, {"0", "100", "200"}},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        s.tracker.on("GET", "/api/things", [&](const support::Recorded& r) {
            const auto at = r.target.find("$skip=");
            const int skip = std::stoi(r.target.substr(at + 6));
            return support::Reply::json(200, rows_json(skip, std::max(0, std::min(100, c.total - skip))));
        }, support::Match::path);
        const auto rows = s.run(quarnet::api::fetch_all_pages<Raw>(s.client(), "/api/things?fields=n"));
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.total));
        for (int i = 0; i < c.total; ++i) {
            ASSERT_EQ(rows[i]["n"], i);
        }
        const auto journal = s.tracker.journal();
        ASSERT_EQ(journal.size(), c.skips.size()) << c.total;
        for (std::size_t i = 0; i < journal.size(); ++i) {
            EXPECT_EQ(journal[i].target, "/api/things?fields=n&$top=100&$skip=" + c.skips[i]);
        }
    }
}

TEST(FetchAllPages, AFailingPageFailsTheWholeList) {
    support::TrackerSession s;
    s.tracker.on("GET", "/api/things?fields=n&$top=100&$skip=0", support::Reply::json(200, rows_json(0, 100)));
    s.tracker.on("GET", "/api/things?fields=n&$top=100&$skip=100", support::Reply::status(404, "gone"));
    EXPECT_THROW(s.run(quarnet::api::fetch_all_pages<Raw>(s.client(), "/api/things?fields=n")),
                 quarnet::client::ClientError);
}

// Every paged read of the tracker, with the record it reads its rows into.
// Several of these records keep too little of a row to tell two pages
// apart (a date, an id they never write), so a repeat is judged by what
// the tracker sent.
struct PagedRead {
    std::string name;
    /// The collection paged.
    std::string path;
    /// One row's JSON, `{}` taking its number.
    std::string row;
    /// Runs the read over a collection of `total` rows: how many rows it
    /// yielded, or nothing where it yields a verdict on them instead (and
    /// throws when that verdict is wrong).
    std::function<std::optional<std::size_t>(support::TrackerSession&, std::size_t total)> read;
    /// The read asks for something more of each row (an issue's sprints or work items).
    bool reads_each_row = false;
};

std::vector<PagedRead> paged_reads() {
    namespace api = quarnet::api;
    using S = support::TrackerSession;
    using Count = std::optional<std::size_t>;
    return {
        {"fetch_all_pages", "/api/things", R"({{"n":{}}})",
         [](S& s, std::size_t) -> Count {
             return s.run(api::fetch_all_pages<Raw>(s.client(), "/api/things?fields=n")).size();
         }},
        {"activities", "/api/issues/A-1/activities", R"({{"id":"{}","timestamp":1}})",
         [](S& s, std::size_t) -> Count {
             return s.run(api::list_issue_activities(s.client(), "A-1", {}, {}, {}, 100'000)).size();
         }},
        {"sprints", "/api/agiles/7/sprints", R"({{"id":"{}","name":"S"}})",
         [](S& s, std::size_t) -> Count { return s.run(api::fetch_all_sprints(s.client(), "7")).size(); }},
        {"list --all", "/api/issues", R"({{"idReadable":"P-{}","summary":"s"}})",
         [](S& s, std::size_t) -> Count { return s.run(api::fetch_issues_all(s.client(), "x")).size(); },
         true},
        {"search", "/api/issues", R"({{"idReadable":"P-{}"}})",
         [](S& s, std::size_t) -> Count { return s.run(api::fetch_issues(s.client(), "x", std::nullopt)).size(); },
         true},
        {"inspect: comments", "/api/issues/A-1/comments", R"({{"id":"{}"}})",
         [](S& s, std::size_t) -> Count { return s.run(api::inspect_issue(s.client(), "A-1")).comments.size(); }},
        {"inspect: work items", "/api/issues/A-1/timeTracking/workItems", R"({{"date":{}}})",
         [](S& s, std::size_t) -> Count { return s.run(api::inspect_issue(s.client(), "A-1")).work_items.size(); }},
        {"work items", "/api/issues/A-1/timeTracking/workItems", R"({{"id":"{}"}})",
         [](S& s, std::size_t) -> Count { return s.run(api::list_work_items_full(s.client(), "A-1")).size(); }},
        {"attachments", "/api/issues/A-1/attachments", R"({{"id":"{}"}})",
         [](S& s, std::size_t) -> Count { return s.run(api::list_attachments(s.client(), "A-1")).size(); }},
        {"articles", "/api/articles", R"({{"id":"{}"}})",
         [](S& s, std::size_t) -> Count { return s.run(api::list_articles(s.client(), {}, {}, {})).size(); }},
        {"link types", "/api/issueLinkTypes", R"({{"name":"L{}"}})",
         [](S& s, std::size_t) -> Count { return s.run(api::list_link_types(s.client())).size(); }},
        {"projects", "/api/admin/projects", R"({{"id":"{0}","shortName":"P{0}"}})",
         [](S& s, std::size_t) -> Count { return s.run(api::list_projects(s.client())).size(); }},
        {"boards", "/api/agiles", R"({{"id":"{0}","name":"B{0}"}})",
         [](S& s, std::size_t) -> Count { return s.run(api::list_boards(s.client())).size(); }},
        {"timeline query", "/api/issues", R"({{"idReadable":"P-{}"}})",
         [](S& s, std::size_t) -> Count {
             return s.run(api::resolve_timeline_ids(s.client(), {api::TimelineSelector::Query{"x"}})).size();
         }},
        {"work check: assigned issues", "/api/issues", R"({{"idReadable":"P-{}","summary":"s"}})",
         [](S& s, std::size_t) -> Count {
             const auto check = s.run(api::check_work(s.client(), 0, 1));
             EXPECT_TRUE(check.unread.empty());
             return check.missing.size();
         },
         true},
        {"work check: one issue's work items", "/api/issues/A-1/timeTracking/workItems", R"({{"date":{}}})",
         [](S& s, std::size_t) -> Count {
             s.tracker.on("GET", "/api/issues", support::Reply::json(200, R"([{"idReadable":"A-1"}])"),
                          support::Match::path);
             // Every date lies after the window: the issue is missing once its work items were all read.
             const auto check = s.run(api::check_work(s.client(), -2, -1));
             if (!check.unread.empty()) {
                 throw quarnet::api::ApiError::invalid(check.unread.front().error);
             }
             EXPECT_EQ(check.missing, std::vector<std::string>{"A-1: "});
             return std::nullopt;
         }},
        {"VCS servers", "/api/admin/vcsServers", R"({{"id":"{0}","url":"https://git/{0}"}})",
         [](S& s, std::size_t total) -> Count {
             s.tracker.on("GET", "/api/admin/projects",
                          support::Reply::json(200, R"([{"id":"0/7","shortName":"ABC"}])"), support::Match::path);
             s.tracker.on("POST", "/api/admin/projects/0%2F7/plugins/vcsIntegrationSettings/processors",
                          support::Reply::json(200, R"({"id":"p9"})"), support::Match::path);
             // The collection's last server: found once every page was read.
             s.run(api::create_project_vcs_processor(s.client(), "ABC", fmt::format("https://git/{}", total - 1),
                                                     "o/r", std::nullopt, true));
             const auto posts = s.tracker.requests(
                 "POST", "/api/admin/projects/0%2F7/plugins/vcsIntegrationSettings/processors");
             EXPECT_EQ(posts.size(), 1u);
             if (!posts.empty()) {
                 EXPECT_NE(posts[0].body.find(fmt::format(R"("server":{{"id":"{}"}})", total - 1)), std::string::npos)
                     << posts[0].body;
             }
             return std::nullopt;
         }},
    };
}

/// A session whose tracker serves `path` with `responder`, and answers
/// what the reads ask beside it (an issue, its sprints, links, empty lists).
void serve(support::TrackerSession& s, const PagedRead& read, support::FakeTracker::Responder responder) {
    s.tracker.on("GET", "/api/issues/", support::Reply::json(200, "[]"), support::Match::prefix);
    s.tracker.on("GET", "/api/issues/A-1", support::Reply::json(200, R"({"idReadable":"A-1"})"), support::Match::path);
    s.tracker.on("GET", read.path, std::move(responder), support::Match::path);
}

TEST(PagedReads, ReadEveryPageOfDistinctRows) {
    for (const auto& read : paged_reads()) {
        for (const std::size_t total : {200u, 1'000u, 10'000u}) {
            if (total > 1'000 && read.reads_each_row) {
                continue;  // ten thousand requests more, for nothing the page loop does differently
            }
            SCOPED_TRACE(fmt::format("{}, {} rows", read.name, total));
            support::TrackerSession s;
            serve(s, read, support::paged_rows([&](std::size_t n) { return support::numbered(read.row, n); }, total));
            try {
                const auto yielded = read.read(s, total);
                if (yielded) {
                    EXPECT_EQ(*yielded, total);
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            // A full last page costs one more, empty, page.
            EXPECT_EQ(s.tracker.requests("GET", read.path).size(), total / 100 + 1);
        }
    }
}

TEST(PagedReads, StopOnATrackerThatIgnoresSkipOrTop) {
    for (const auto& read : paged_reads()) {
        SCOPED_TRACE(read.name);
        const auto row = [&](std::size_t n) { return support::numbered(read.row, n); };
        {
            // The first page whatever the skip.
            support::TrackerSession s;
            serve(s, read, support::skip_ignored(row));
            EXPECT_EQ(quarnet_test::invalid_message([&] { read.read(s, 100); }),
                      fmt::format("the tracker sent the same entries from {} at $skip=100 as on the page before "
                                  "($skip ignored)",
                                  read.path));
            EXPECT_EQ(s.tracker.requests("GET", read.path).size(), 2u);
        }
        {
            // Every row at once.
            support::TrackerSession s;
            serve(s, read, [&](const support::Recorded&) {
                std::string rows;
                for (std::size_t n = 0; n < 101; ++n) {
                    rows += (n == 0 ? "" : ",") + row(n);
                }
                return support::Reply::json(200, "[" + rows + "]");
            });
            EXPECT_EQ(quarnet_test::invalid_message([&] { read.read(s, 101); }),
                      fmt::format("the tracker sent 101 entries from {} when 100 were asked for ($top ignored)",
                                  read.path));
            // Nothing more is read for a page that cannot be right.
            EXPECT_EQ(s.tracker.requests("GET", read.path).size(), 1u);
        }
    }
}

}  // namespace
