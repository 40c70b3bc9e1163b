/*
 * Tests the timeline command, which reads issues one by one and shows their dates, estimate,
 * assignee and links as a table or as JSON. Given a query, it first pages through a search for ids
 * and then reads each issue found in full. The cell helpers are tested on their own; the other
 * tests run the command against routes that build replies from the request. The recorded targets
 * pin the paging, the encoding and the order of the reads.
 */
#include "qorm/commands/issue/timeline.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm::commands::issue::timeline::join_or_dash;
using qorm::commands::issue::timeline::timeline_table;
using qorm_test::IssueFixture;
using qorm_test::param;
using quarnet::models::Timeline;
using quarnet::models::TimelineEntry;
using support::Reply;

// Targets are compared as whole strings, so the names and their order must match what the command
// asks for.
const std::string kIssueFields =
    "idReadable,summary,customFields(name,value(login,fullName,presentation,name,minutes)),"
    "links(direction,linkType(name,sourceToTarget,targetToSource),issues(idReadable))";

// Expects an id that is already percent-encoded, such as `B%202%23` for `B 2#`.
std::string issue_target(const std::string& encoded_id) { return "/api/issues/" + encoded_id + "?fields=" + kIssueFields; }

/// Every issue read answers with a bare issue of the id asked for.
void serve_bare_issues(support::FakeTracker& tracker) {
    tracker.on(
        "GET", "/api/issues/",
        [](const support::Recorded& request) {
            // The id is whatever follows the prefix in the path, without the ?fields part of the
            // target.
            const std::string id = request.path().substr(std::string("/api/issues/").size());
            return Reply::json(200, fmt::format(R"({{"idReadable":"{}","summary":"about {}"}})", id, id));
        },
        support::Match::prefix);
}

/// The query search answers `total` ids P-1.. page by page.
void serve_search(support::FakeTracker& tracker, unsigned total) {
    tracker.on(
        "GET", "/api/issues",
        [total](const support::Recorded& request) {
            // Capping skip at total keeps `total - skip` from wrapping round in unsigned
            // arithmetic. With 100 rows, a request for skip=100 gets count 0 and thus an empty
            // page.
            const unsigned skip = std::min(param(request.target, "$skip").value_or(0), total);
            const unsigned count = std::min(param(request.target, "$top").value_or(total), total - skip);
            std::string rows;
            for (unsigned n = skip + 1; n <= skip + count; ++n) {
                // The separator depends on whether any row has been written yet, so the array gets
                // no leading comma.
                rows += fmt::format(R"({}{{"idReadable":"P-{}"}})", rows.empty() ? "" : ",", n);
            }
            return Reply::json(200, "[" + rows + "]");
        },
        support::Match::path);
}

TEST(TimelineTable, Cells) {
    EXPECT_EQ(join_or_dash({}), "-");
    EXPECT_EQ(join_or_dash({"A-1"}), "A-1");
    EXPECT_EQ(join_or_dash({"A-1", "A-2"}), "A-1, A-2");

    // The run of spaces and the newline in the summary each become one space, and the text is then
    // cut to 37 characters plus three dots, 40 in all. The negative estimate is printed as it
    // stands.
    TimelineEntry full{.id = "A-1",
                       .summary = "Plan   the\nrelease of version two of everything here",
                       .start_date = "2024-05-01",
                       .estimation_minutes = -5,
                       .end_date = "2024-05-31",
                       .end_date_stored = true,
                       .assignee = "Ann, Bo",
                       .dependencies = {"A-2", "A-3"},
                       .parent = "A-0",
                       .children = {"A-4"}};
    // With only id and summary set, the other seven cells must each show a dash.
    TimelineEntry bare{.id = "A-2", .summary = "Short"};
    const auto table = timeline_table(Timeline{{full, bare}});
    EXPECT_EQ(table.header, (std::vector<std::string>{"ID", "SUMMARY", "START", "END", "EST (MIN)", "ASSIGNEE",
                                                      "DEPENDS ON", "PARENT", "CHILDREN"}));
    EXPECT_EQ(table.rows, (std::vector<std::vector<std::string>>{
                              {"A-1", "Plan the release of version two of ev...", "2024-05-01", "2024-05-31", "-5",
                               "Ann, Bo", "A-2, A-3", "A-0", "A-4"},
                              {"A-2", "Short", "-", "-", "-", "-", "-", "-", "-"},
                          }));
}

TEST(IssueTimeline, IdsAreReadInOrderAndDrawnAsATable) {
    IssueFixture f;
    serve_bare_issues(f.h.tracker);
    // This complete target answers for A-1 in place of the prefix route. No end date is given, so
    // it is worked out: 481 minutes is one more than a day of 480, which rounds up to two days,
    // and 2024-05-01 plus two is 2024-05-03. The outward link reads `Depends On`, which puts A-9
    // under DEPENDS ON; the inward one reads `subtask of`, which makes A-0 the parent.
    f.h.tracker.on("GET", issue_target("A-1"),
                   Reply::json(200, R"({"idReadable":"A-1","summary":"Build",
                       "customFields":[{"name":"Start date","value":1714521600000},
                                       {"name":"Estimation","value":{"minutes":481}},
                                       {"name":"Assignee","value":{"fullName":"Ann"}}],
                       "links":[{"direction":"OUTWARD","linkType":{"sourceToTarget":"Depends On","targetToSource":"is required for"},
                                 "issues":[{"idReadable":"A-9"}]},
                                {"direction":"INWARD","linkType":{"sourceToTarget":"parent for","targetToSource":"subtask of"},
                                 "issues":[{"idReadable":"A-0"}]}]})"));
    f.h.tracker.on("GET", issue_target("B%202%23"), Reply::json(200, R"({"idReadable":"B-2","summary":"Second"})"));
    f.issue({IssueCommands::Timeline{{.issue_ids = {"A-1", "B 2#", "A-1"}}}});
    // A-1 is given twice, read twice and drawn twice: ids are not deduplicated and rows keep the
    // given order. The `#` in `B 2#` must be encoded, as a raw one would start a URL fragment. The
    // table shows B-2, the id from the reply.
    EXPECT_EQ(f.targets(), (std::vector<std::string>{issue_target("A-1"), issue_target("B%202%23"), issue_target("A-1")}));
    EXPECT_EQ(f.h.out.text(),
              "+-----+---------+------------+------------+-----------+----------+------------+--------+----------+\n"
              "| ID  | SUMMARY | START      | END        | EST (MIN) | ASSIGNEE | DEPENDS ON | PARENT | CHILDREN |\n"
              "+=================================================================================================+\n"
              "| A-1 | Build   | 2024-05-01 | 2024-05-03 | 481       | Ann      | A-9        | A-0    | -        |\n"
              "|-----+---------+------------+------------+-----------+----------+------------+--------+----------|\n"
              "| B-2 | Second  | -          | -          | -         | -        | -          | -      | -        |\n"
              "|-----+---------+------------+------------+-----------+----------+------------+--------+----------|\n"
              "| A-1 | Build   | 2024-05-01 | 2024-05-03 | 481       | Ann      | A-9        | A-0    | -        |\n"
              "+-----+---------+------------+------------+-----------+----------+------------+--------+----------+\n");
}

TEST(IssueTimeline, QueryIsPagedAndEncoded) {
    IssueFixture f;
    // Exactly 100 matches fill the first page, so a second search is needed to learn that nothing
    // follows. Two searches and 100 issue reads make the 102 targets expected below.
    serve_search(f.h.tracker, 100);
    serve_bare_issues(f.h.tracker);
    f.issue({IssueCommands::Timeline{{.query = "for: me #Ünï", .json = true}}});
    const auto targets = f.targets();
    ASSERT_EQ(targets.size(), 102u);
    // Letters outside ASCII are encoded byte by byte from UTF-8: Ü becomes %C3%9C and ï becomes
    // %C3%AF.
    const std::string search = "/api/issues?fields=idReadable&query=for%3A%20me%20%23%C3%9Cn%C3%AF";
    EXPECT_EQ(targets.at(0), search + "&$top=100&$skip=0");
    EXPECT_EQ(targets.at(1), search + "&$top=100&$skip=100");
    EXPECT_EQ(targets.at(2), issue_target("P-1"));
    EXPECT_EQ(targets.at(101), issue_target("P-100"));
    EXPECT_NE(f.h.out.text().find("\"id\": \"P-100\""), std::string::npos);
}

TEST(IssueTimeline, EmptyResults) {
    IssueFixture f;
    serve_search(f.h.tracker, 0);
    // Quiet is on, yet both runs print: an empty result is still the answer that was asked for, as
    // text and as JSON.
    f.h.mode(true, false);
    f.issue({IssueCommands::Timeline{{.query = "none"}}});
    f.issue({IssueCommands::Timeline{{.query = "none", .json = true}}});
    EXPECT_EQ(f.h.out.text(), "No issues.\n{\n  \"entries\": []\n}\n");
}

TEST(IssueTimeline, RefusalsAndFailures) {
    {
        // Checked before the client, so even a configuration without a token says so.
        IssueFixture f;
        f.h.write_instance("work", f.h.tracker.base_url(), "");
        EXPECT_EQ(f.issue_fails({IssueCommands::Timeline{{}}}),
                  std::vector<std::string>{"provide one or more issue ids or --query"});
    }
    IssueFixture f;
    serve_bare_issues(f.h.tracker);
    f.h.tracker.on("GET", issue_target("A-2"), Reply::status(404, "no such issue"));
    const auto chain = f.issue_fails({IssueCommands::Timeline{{.issue_ids = {"A-1", "A-2", "A-3"}}}});
    EXPECT_EQ(chain.at(0), "build timeline");
    // The failed read of A-2 stops the command, so A-3 is not requested, and nothing is printed
    // for A-1 although it was read.
    EXPECT_EQ(f.targets().size(), 2u);
    EXPECT_EQ(f.h.out.text(), "");
}

}  // namespace
