/*
 * Runs the history command against a fake tracker that serves numbered activities page by page.
 * The tests follow the limit, categories and dates from the arguments into the query, and the
 * activities from the replies into the printed list or JSON. The fake page builder reads $skip and
 * $top from each request, so the command's own paging decides what it gets. Bad arguments must be
 * refused before any request, and a failed page must leave the output empty.
 */
#include "qorm/commands/issue/history.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm::cli::IssueHistoryArgs;
using qorm_test::IssueFixture;
using qorm_test::param;
using support::Reply;

const std::string kPath = "/api/issues/A-1/activities";
const std::string kActivityFields =
    "id,timestamp,author(login,fullName),category(id),field(name,customField(name)),"
    "added(name,id,localizedName,shortName,text),removed(name,id,localizedName,shortName,text)";
// Sent when no category is named. The commas between the names are encoded as %2C, as they are for
// categories given by the user.
const std::string kDefaults =
    "IssueCreatedCategory%2CCustomFieldCategory%2CSummaryCategory%2CDescriptionCategory%2CIssueProjectCategory%2C"
    "CommentsCategory%2CLinksCategory%2CTagsCategory%2CSprintCategory%2CAttachmentsCategory%2CWorkItemCategory";

/// The page of `total` comment activities that a request asks for.
Reply activities_page(const support::Recorded& request, unsigned total) {
    // Capping skip at the total keeps the unsigned subtraction on the next line from wrapping.
    // With 250 activities, skip 200 and top 100, count is 50 and the rows are numbered 201 to 250.
    const unsigned skip = std::min(param(request.target, "$skip").value_or(0), total);
    const unsigned count = std::min(param(request.target, "$top").value_or(total), total - skip);
    std::vector<std::string> rows;
    // Numbers start at 1, so the text "cN" tells which activity a printed line came from. When
    // count is 0 the loop does not run and the reply is an empty array.
    for (unsigned n = skip + 1; n <= skip + count; ++n) {
        rows.push_back(fmt::format(R"({{"id":"1-{}","timestamp":1714555800000,"author":{{"login":"ann"}},)"
                                   R"("category":{{"id":"CommentsCategory"}},"added":"c{}","removed":null}})",
                                   n, n));
    }
    return Reply::json(200, fmt::format("[{}]", fmt::join(rows, ",")));
}

// Matching by path lets one route answer each page, since $skip changes from request to request.
// The total is captured by value because the handler outlives this call.
void serve_activities(support::FakeTracker& tracker, unsigned total, const std::string& path = kPath) {
    tracker.on(
        "GET", path, [total](const support::Recorded& request) { return activities_page(request, total); },
        support::Match::path);
}

// Blank lines are kept as empty strings, which the line count in the paging test relies on. Text
// after the last newline is dropped.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
        out.push_back(text.substr(from, at - from));
    }
    return out;
}

TEST(IssueHistory, PagesUntilTheLimitAndCuts) {
    struct Case {
        std::uint64_t limit;
        unsigned total;
        std::vector<unsigned> skips;
        std::size_t printed;
    };
    // A limit of 150 takes two pages, 200 activities, and cuts them to 150. With a limit of 300
    // and 100 activities, the first page is full, so a second is requested and its emptiness ends
    // the paging. A limit of 1 still asks for a page of 100.
    const Case cases[] = {
        {100, 250, {0}, 100},
        {150, 250, {0, 100}, 150},
        {300, 100, {0, 100}, 100},
        {1, 250, {0}, 1},
    };
    for (const Case& c : cases) {
        IssueFixture f;
        serve_activities(f.h.tracker, c.total);
        f.issue({IssueCommands::History{{.issue_id = "A-1", .limit = c.limit}}});
        std::vector<unsigned> skips;
        for (const auto& target : f.targets()) {
            EXPECT_EQ(param(target, "$top"), 100u) << target;
            // A missing $skip becomes 999, so it shows up as a mismatch instead of passing for 0.
            skips.push_back(param(target, "$skip").value_or(999));
        }
        EXPECT_EQ(skips, c.skips) << c.limit;
        const auto lines = lines_of(f.h.out.text());
        // The two extra lines are the heading and the blank line under it. The test stops here on
        // a mismatch, before lines are read from a list that may be empty.
        ASSERT_EQ(lines.size(), c.printed + 2) << c.limit;
        EXPECT_EQ(lines.at(0), fmt::format("Activity history for A-1 ({} entries):", c.printed));
        EXPECT_EQ(lines.back(), fmt::format("  2024-05-01 09:30 ann                       CommentsCategory       -"
                                            "              - -> c{}",
                                            c.printed));
    }
}

TEST(IssueHistory, QueryCarriesCategoriesAndWindow) {
    struct Case {
        IssueHistoryArgs args;
        std::string query;
    };
    // Dates become midnight UTC in milliseconds, so the two days lie 86400000 apart, and a date
    // that is not given adds no parameter. Two separate categories and one comma-joined string
    // give the same query.
    const Case cases[] = {
        {{.issue_id = "A-1"}, "&categories=" + kDefaults},
        {{.issue_id = "A-1", .since = "2024-05-01", .until = "2024-05-02"},
         "&categories=" + kDefaults + "&start=1714521600000&end=1714608000000"},
        {{.issue_id = "A-1", .until = "2024-05-02"}, "&categories=" + kDefaults + "&end=1714608000000"},
        {{.issue_id = "A-1", .categories = {"CommentsCategory", "TagsCategory"}, .since = "2024-05-01"},
         "&categories=CommentsCategory%2CTagsCategory&start=1714521600000"},
        {{.issue_id = "A-1", .categories = {"CommentsCategory,TagsCategory"}},
         "&categories=CommentsCategory%2CTagsCategory"},
    };
    for (const Case& c : cases) {
        IssueFixture f;
        serve_activities(f.h.tracker, 0);
        f.issue({IssueCommands::History{c.args}});
        EXPECT_EQ(f.targets(), std::vector<std::string>{kPath + "?fields=" + kActivityFields + c.query + "&$top=100&$skip=0"});
        EXPECT_EQ(f.h.out.text(), "No activities for A-1 in the requested window.\n");
    }
}

TEST(IssueHistory, JsonIdEncodingAndModes) {
    IssueFixture f;
    // The space and the # in the id must be encoded; a bare # would start a fragment and cut the
    // path short.
    serve_activities(f.h.tracker, 1, "/api/issues/A%201%23/activities");
    // Neither quiet nor dry-run changes what a read sends or prints.
    f.h.mode(true, true);
    f.issue({IssueCommands::History{{.issue_id = "A 1#", .json = true}}});
    // The reply has no fullName, and the JSON shows it as an empty string.
    EXPECT_EQ(f.h.out.text(), "[\n  {\n    \"id\": \"1-1\",\n    \"timestamp\": 1714555800000,\n"
                              "    \"author\": {\n      \"login\": \"ann\",\n      \"fullName\": \"\"\n    },\n"
                              "    \"category\": {\n      \"id\": \"CommentsCategory\"\n    },\n"
                              "    \"field\": null,\n    \"added\": \"c1\",\n    \"removed\": null\n  }\n]\n");
    f.h.out.clear();
    serve_activities(f.h.tracker, 0);
    f.issue({IssueCommands::History{{.issue_id = "A-1", .json = true}}});
    // With JSON an empty result is an empty array, not the sentence printed in text mode.
    EXPECT_EQ(f.h.out.text(), "[]\n");
}

TEST(IssueHistory, RefusalsAndFailures) {
    IssueFixture f;
    EXPECT_EQ(f.issue_fails({IssueCommands::History{{.issue_id = "A-1", .limit = 0}}}),
              std::vector<std::string>{"--limit must be at least 1"});
    // Both dates are malformed, but since is checked first and is the one reported.
    EXPECT_EQ(f.issue_fails({IssueCommands::History{{.issue_id = "A-1", .since = "2024-5-1", .until = "x"}}}),
              (std::vector<std::string>{"--since", "expected YYYY-MM-DD, got `2024-5-1`"}));
    // This date has the right shape but names a day that does not exist, so the calendar is
    // checked too.
    EXPECT_EQ(f.issue_fails({IssueCommands::History{{.issue_id = "A-1", .until = "2024-02-30"}}}),
              (std::vector<std::string>{"--until", "expected YYYY-MM-DD, got `2024-02-30`"}));
    EXPECT_TRUE(f.h.tracker.journal().empty());

    // A failed second page drops the first one: nothing is printed.
    f.h.tracker.on(
        "GET", kPath,
        [](const support::Recorded& request) {
            if (param(request.target, "$skip") == 100u) return Reply::status(403, "down");
            return activities_page(request, 250);
        },
        support::Match::path);
    // A limit of 200 forces a second page after the first 100 activities, and that page is the one
    // refused.
    const auto chain = f.issue_fails({IssueCommands::History{{.issue_id = "A-1", .limit = 200}}});
    EXPECT_EQ(chain.at(0), "list issue activities");
    EXPECT_EQ(f.h.out.text(), "");
}

}  // namespace
