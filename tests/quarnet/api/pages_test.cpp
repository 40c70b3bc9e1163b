#include "quarnet/api/pages.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.hpp"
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

}  // namespace
