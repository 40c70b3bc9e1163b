/*
 * Drives list_issue_activities against a fake tracker and checks both the rows it returns and the
 * request targets the tracker recorded. Replies are built from the $skip of the request, so ids
 * a0, a1 and so on show whether the pages were joined in order. Expected targets are spelled out,
 * so a change in selection, encoding or parameter order fails here.
 */
#include "quarnet/api/activities.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "quarnet/api/error.hpp"
#include "support/tracker_session.hpp"

namespace {

constexpr const char* kBase =
    "/api/issues/ABC-1/activities?fields=id,timestamp,author(login,fullName),category(id),"
    "field(name,customField(name)),added(name,id,localizedName,shortName,text),"
    "removed(name,id,localizedName,shortName,text)";

std::string activities_json(int from, int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        out += fmt::format("{}{{\"id\":\"a{}\",\"timestamp\":{},\"category\":{{\"id\":\"CommentsCategory\"}}}}",
                           i == 0 ? "" : ",", from + i, from + i);
    }
    return out + "]";
}

/// Answers every page of the issue's history from `total` entries.
void serve_history(support::FakeTracker& tracker, int total) {
    // Matched by path because the query changes from page to page. The clamp makes the last page
    // short: of 230 entries, skip 200 gives 30 rows, and a skip at the total gives an empty array.
    tracker.on("GET", "/api/issues/ABC-1/activities", [total](const support::Recorded& r) {
        const int skip = std::stoi(r.target.substr(r.target.find("$skip=") + 6));
        return support::Reply::json(200, activities_json(skip, std::clamp(total - skip, 0, 100)));
    }, support::Match::path);
}

// Takes the rest of the target after $skip=, which works because $skip is the last parameter.
std::vector<std::string> skips(const support::FakeTracker& tracker) {
    std::vector<std::string> out;
    for (const auto& r : tracker.journal()) {
        out.push_back(r.target.substr(r.target.find("$skip=") + 6));
    }
    return out;
}

TEST(ListIssueActivities, PagesOfOneHundredUntilTheLimitOrAShortPage) {
    struct Case {
        int total;
        std::size_t limit;
        std::vector<std::string> skips;
        std::size_t rows;
    };
    // A full page leads to another request unless the limit is already met: 100 entries with limit
    // 300 cost an empty page at skip 100, while limit 100 stops after one. Limit 0 still sends one
    // request.
    const Case cases[] = {
        {230, 150, {"0", "100"}, 150},
        {230, 50, {"0"}, 50},
        {230, 100, {"0"}, 100},
        {100, 300, {"0", "100"}, 100},
        {30, 0, {"0"}, 0},
    };
    for (const Case& c : cases) {
        support::TrackerSession s;
        serve_history(s.tracker, c.total);
        const auto rows = s.run(quarnet::api::list_issue_activities(s.client(), "ABC-1", {}, {}, {}, c.limit));
        ASSERT_EQ(rows.size(), c.rows) << c.total << "/" << c.limit;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].id, fmt::format("a{}", i));
        }
        EXPECT_EQ(skips(s.tracker), c.skips) << c.total << "/" << c.limit;
        // The page size stays 100 even for a limit of 50; surplus rows are dropped after the
        // reply.
        for (const auto& r : s.tracker.journal()) {
            EXPECT_TRUE(r.target.starts_with(std::string(kBase) + "&$top=100&$skip=")) << r.target;
        }
    }
}

TEST(ListIssueActivities, CategoriesAndWindowInTheQuery) {
    std::vector<std::string> defaults(quarnet::api::kDefaultActivityCategories.begin(),
                                      quarnet::api::kDefaultActivityCategories.end());
    struct Case {
        std::vector<std::string> categories;
        std::optional<std::int64_t> start, end;
        std::string query;
    };
    // The joining comma is percent-encoded too, so the single id "A,B" reads like two ids. An
    // empty list sends no parameter, and either end of the window may be given alone.
    const Case cases[] = {
        {{}, {}, {}, ""},
        {{"CommentsCategory", "TagsCategory"}, {}, {}, "&categories=CommentsCategory%2CTagsCategory"},
        {{"A,B"}, {}, {}, "&categories=A%2CB"},
        {defaults, {}, {},
         "&categories=IssueCreatedCategory%2CCustomFieldCategory%2CSummaryCategory%2CDescriptionCategory%2C"
         "IssueProjectCategory%2CCommentsCategory%2CLinksCategory%2CTagsCategory%2CSprintCategory%2C"
         "AttachmentsCategory%2CWorkItemCategory"},
        {{"CommentsCategory"}, 1714521600000, 1714608000000,
         "&categories=CommentsCategory&start=1714521600000&end=1714608000000"},
        {{}, {}, -5, "&end=-5"},
    };
    for (const Case& c : cases) {
        support::TrackerSession s;
        serve_history(s.tracker, 0);
        s.run(quarnet::api::list_issue_activities(s.client(), "ABC-1", c.categories, c.start, c.end, 100));
        const auto journal = s.tracker.journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].target, std::string(kBase) + c.query + "&$top=100&$skip=0");
    }
}

TEST(ListIssueActivities, AFailedPageFailsTheRead) {
    support::TrackerSession s;
    // The first page is answered in full, so the 403 hits the second; the rows already read must
    // not come back as a partial result.
    s.tracker.on("GET", std::string(kBase) + "&$top=100&$skip=0", support::Reply::json(200, activities_json(0, 100)));
    s.tracker.on("GET", std::string(kBase) + "&$top=100&$skip=100", support::Reply::status(403, "no"));
    EXPECT_THROW(s.run(quarnet::api::list_issue_activities(s.client(), "ABC-1", {}, {}, {}, 500)),
                 quarnet::client::ClientError);
    EXPECT_THROW(s.run(quarnet::api::list_issue_activities(s.client(), "..", {}, {}, {}, 5)),
                 quarnet::api::ApiError);
}

}  // namespace
