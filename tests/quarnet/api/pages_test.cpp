#include "quarnet/api/pages.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json.hpp"
#include "invalid_message.hpp"
#include "quarnet/api/activities.hpp"
#include "quarnet/api/boards.hpp"
#include "quarnet/api/issues.hpp"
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

TEST(PageLoops, StopOnATrackerThatIgnoresSkipOrTop) {
    using Loop = std::function<void(support::TrackerSession&)>;
    struct Paged {
        std::string name;
        std::string path;
        std::string row;  // one row's JSON, `{}` taking its number
        Loop run;
    };
    const std::vector<Paged> loops = {
        {"fetch_all_pages", "/api/things", R"({{"n":{}}})",
         [](auto& s) { s.run(quarnet::api::fetch_all_pages<Raw>(s.client(), "/api/things?fields=n")); }},
        {"activities", "/api/issues/A-1/activities", R"({{"id":"{}","timestamp":1}})",
         [](auto& s) { s.run(quarnet::api::list_issue_activities(s.client(), "A-1", {}, {}, {}, 1000)); }},
        {"sprints", "/api/agiles/7/sprints", R"({{"id":"{}","name":"S"}})",
         [](auto& s) { s.run(quarnet::api::fetch_all_sprints(s.client(), "7")); }},
        {"issues", "/api/issues", R"({{"idReadable":"P-{}","summary":"s"}})",
         [](auto& s) { s.run(quarnet::api::fetch_issues_all(s.client(), "x")); }},
    };
    const auto page = [](const std::string& row, int from, int count) {
        std::vector<std::string> rows;
        for (int n = from; n < from + count; ++n) {
            rows.push_back(fmt::format(fmt::runtime(row), n));
        }
        return fmt::format("[{}]", fmt::join(rows, ","));
    };
    for (const auto& loop : loops) {
        SCOPED_TRACE(loop.name);
        {
            // The same full page whatever the skip.
            support::TrackerSession s;
            s.tracker.on("GET", loop.path, support::Reply::json(200, page(loop.row, 0, 100)), support::Match::path);
            s.tracker.on("GET", "/api/issues/", support::Reply::json(200, "[]"), support::Match::prefix);
            EXPECT_EQ(quarnet_test::invalid_message([&] { loop.run(s); }),
                      fmt::format("the tracker sent the same entries from {} at $skip=100 as on the page before "
                                  "($skip ignored)",
                                  loop.path));
            EXPECT_EQ(s.tracker.requests("GET", loop.path).size(), 2u);
        }
        {
            // Every row at once.
            support::TrackerSession s;
            s.tracker.on("GET", loop.path, support::Reply::json(200, page(loop.row, 0, 101)), support::Match::path);
            EXPECT_EQ(quarnet_test::invalid_message([&] { loop.run(s); }),
                      fmt::format("the tracker sent 101 entries from {} when 100 were asked for ($top ignored)",
                                  loop.path));
            // Nothing more is read for a page that cannot be right.
            EXPECT_EQ(s.tracker.journal().size(), 1u);
        }
    }
}

}  // namespace
