/*
 * Tests the list command from the query it builds to the table or JSON it prints. The command
 * turns its options into a search, fetches the issues page by page, or in a single request when
 * top or skip is given, and reads the sprints of each issue separately. It then orders the issues,
 * by project unless told otherwise, and renders them. The fake tracker records the requests, so
 * their order is checked along with the output. Id parsing and grouping are also tested directly,
 * without a tracker.
 */
#include "qorm/commands/list.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "qorm/commands/tracker_fixture.hpp"
#include "qorm/presentation/table.hpp"

namespace {

using qorm::cli::ListArgs;
using qorm::cli::ListGroupBy;
using qorm::commands::Context;
using qorm::commands::ConfigChoice;
using qorm_test::TrackerFixture;
using qorm_test::kSearch;
using qorm_test::numbered_issues;
using qorm_test::serve_issues;
using support::Match;
using support::Reply;

// The percent-encoded form of `#Unresolved for:me`, the search used when no option changes it.
constexpr std::string_view kDefaultQuery = "%23Unresolved%20for%3Ame";

// The arguments are captured by value because the returned callable outlives this function's
// parameter.
auto list_command(ListArgs args) {
    return [args](const Context& ctx, ConfigChoice choice) { return qorm::commands::list::run(ctx, args, choice); };
}

// Both pieces are appended as they are, so the query must already be percent-encoded.
std::string page_target(std::string_view query, std::string_view paging) {
    return fmt::format("{}{}{}", kSearch, query, paging);
}

std::string sprint_target(unsigned n) { return fmt::format("/api/issues/P-{}/sprints?fields=id,name&$top=100&$skip=0", n); }

TEST(ListKeys, PrefixAndNumberOfAnId) {
    // The split is at the last dash, so MY-PROJ-7 gives MY-PROJ and 7. What follows must be a
    // number as a whole, with one leading plus allowed: `+12` gives 12, while `+`, `1x` and ` 1`
    // give 0. 18446744073709551615 is the largest 64-bit unsigned value, and one more gives 0
    // where unchecked arithmetic would wrap.
    const std::tuple<std::string_view, std::string_view, std::uint64_t> rows[] = {
        {"ABC-10", "ABC", 10},
        {"MY-PROJ-7", "MY-PROJ", 7},
        {"NODASH", "NODASH", 0},
        {"A-", "A", 0},
        {"A-+", "A", 0},
        {"A-+12", "A", 12},
        {"A-1x", "A", 0},
        {"A- 1", "A", 0},
        {"A-18446744073709551615", "A", 18446744073709551615ull},
        {"A-18446744073709551616", "A", 0},
    };
    for (const auto& [id, prefix, number] : rows) {
        EXPECT_EQ(qorm::commands::list::project_prefix(id), prefix) << id;
        EXPECT_EQ(qorm::commands::list::issue_number(id), number) << id;
    }
}

TEST(ListGrouping, ProjectOrderIsBytewisePrefixThenNumberAndStable) {
    // Bytewise order puts upper case before lower, so ABC comes before abc, and the shorter AB
    // comes before ABC. ABC-9 precedes ABC-10 because the numbers are compared as numbers. In the
    // second row X-b, X and X-a all have the number 0 and must keep their given order, which takes
    // a stable sort.
    const std::pair<std::vector<std::string>, std::vector<std::string>> rows[] = {
        {{"ABC-10", "ABC-9", "AB-3", "abc-1"}, {"AB-3", "ABC-9", "ABC-10", "abc-1"}},
        {{"X-2", "X-b", "X", "X-a", "X-1"}, {"X-b", "X", "X-a", "X-1", "X-2"}},
    };
    for (const auto& [given, expected] : rows) {
        std::vector<quarnet::models::Issue> issues;
        for (const auto& id : given) issues.push_back({.id_readable = id});
        auto untouched = issues;
        // Without grouping, the list must stay exactly as it was received.
        qorm::commands::list::apply_grouping(untouched, ListGroupBy::None);
        EXPECT_EQ(untouched, issues);

        qorm::commands::list::apply_grouping(issues, ListGroupBy::Project);
        std::vector<std::string> ids;
        for (const auto& issue : issues) ids.push_back(issue.id_readable);
        EXPECT_EQ(ids, expected);
    }
}

TEST(List, PagesThroughEveryIssueThenPrintsTheTable) {
    TrackerFixture f;
    serve_issues(f.h.tracker, 250);
    f.run(list_command({}));

    std::vector<std::string> expected;
    // The sprints of a page are read before the next page is requested, so the sequence is one
    // search, its sprint reads, then the next search. The third page holds issues 201 to 250; as
    // it is not full, no fourth search follows.
    for (const unsigned skip : {0u, 100u, 200u}) {
        expected.push_back(page_target(kDefaultQuery, fmt::format("&$top=100&$skip={}", skip)));
        for (unsigned n = skip + 1; n <= std::min(skip + 100, 250u); ++n) expected.push_back(sprint_target(n));
    }
    EXPECT_EQ(f.targets(), expected);

    const std::string& out = f.h.out.text();
    EXPECT_TRUE(out.starts_with("+-----+-------+")) << out.substr(0, 200);
    EXPECT_NE(out.find("| 250 | P-250 | N/A  | N/A    | N/A        | N/A        | Sprint 1 | unassigned | issue 250 |"),
              std::string::npos);
    EXPECT_TRUE(out.ends_with("+\n250 issues\n"));
    EXPECT_EQ(f.h.err.text(), "");
}

TEST(List, ExactlyOneFullPageTakesASecondRequest) {
    TrackerFixture f;
    serve_issues(f.h.tracker, 100);
    f.run(list_command({.json = true}));
    // A full page does not tell whether more issues follow, so 100 of them need a second search at
    // skip=100, which comes back empty.
    EXPECT_EQ(f.h.tracker.requests("GET", "/api/issues").size(), 2u);
    EXPECT_EQ(f.h.tracker.requests("GET", "/api/issues").back().target,
              page_target(kDefaultQuery, "&$top=100&$skip=100"));
}

TEST(List, QueryTextFromTheOptionsAndTheConfiguredBoard) {
    struct Row {
        ListArgs args;
        std::string board;  ///< board_name of the instance; empty for none
        std::string_view query;
    };
    // A query that is not blank is trimmed and replaces the built one entirely; the sprint beside
    // it is ignored, so its missing board is no error. The wide space U+3000 counts as blank. An
    // assignee of exactly `me`, or an empty one, keeps `for:me`, while `Me` is treated as a name
    // and gives `for: Me`. With a board configured, the sprint adds `Board Main: {S 1}`.
    const Row rows[] = {
        {{}, "", kDefaultQuery},
        {{.sprint = "S 1", .query = "  project: X\t"}, "", "project%3A%20X"},
        {{.query = " \u3000 "}, "", kDefaultQuery},
        {{.assignee = "me"}, "", kDefaultQuery},
        {{.assignee = ""}, "", kDefaultQuery},
        {{.assignee = "Me"}, "", "%23Unresolved%20for%3A%20Me"},
        {{.assignee = "unassigned"}, "", "%23Unresolved%20assignee%3A%20unassigned"},
        {{.include_resolved = true}, "", "for%3Ame"},
        {{.issue_type = "Bug"}, "", "%23Unresolved%20for%3Ame%20Type%3A%20Bug"},
        {{.sprint = "S 1"}, "Main", "%23Unresolved%20for%3Ame%20Board%20Main%3A%20%7BS%201%7D"},
    };
    for (const Row& row : rows) {
        TrackerFixture f(row.board.empty() ? "" : fmt::format("board_name: {}\n", row.board));
        f.h.tracker.on("GET", "/api/issues", Reply::json(200, "[]"), Match::path);
        f.run(list_command(row.args));
        // An empty first page ends the listing, so one search is the only request and no sprints
        // are read.
        EXPECT_EQ(f.targets(), std::vector<std::string>{page_target(row.query, "&$top=100&$skip=0")}) << row.query;
        EXPECT_TRUE(f.h.out.text().ends_with("+\n0 issues\n")) << f.h.out.text();
    }
}

TEST(List, ASprintWithoutABoardFailsBeforeAnyRequest) {
    TrackerFixture f;
    // The sprint filter is written into the query together with its board, so without a board in
    // the options or the configuration no query can be built.
    const auto chain = f.fail(list_command({.sprint = "S1"}));
    EXPECT_EQ(chain, std::vector<std::string>{"sprint filter requires a board: pass --board or set `config set board <name>`"});
    EXPECT_TRUE(f.h.tracker.journal().empty());
    EXPECT_EQ(f.h.out.text(), "");
}

TEST(List, TopOrSkipSendsOneRequestWithExactlyTheGivenValues) {
    // The values go out as given, and nothing is filled in for the one left out. A top of 0 is a
    // given value too and is still sent.
    const std::pair<ListArgs, std::string_view> rows[] = {
        {{.top = 10}, "&$top=10"},
        {{.skip = 20}, "&$skip=20"},
        {{.top = 0, .skip = 5}, "&$top=0&$skip=5"},
    };
    for (const auto& [args, paging] : rows) {
        TrackerFixture f;
        // Ten issues come back whatever was asked for, even with top=0, and all ten are counted:
        // the command does not trim the reply itself.
        f.h.tracker.on("GET", "/api/issues", Reply::json(200, numbered_issues(1, 10)), Match::path);
        // Each listed issue also has its sprints read, so those requests need an answer; the
        // prefix route gives them all an empty list.
        f.h.tracker.on("GET", "/api/issues/", Reply::json(200, "[]"), Match::prefix);
        f.run(list_command(args));
        const auto pages = f.h.tracker.requests("GET", "/api/issues");
        ASSERT_EQ(pages.size(), 1u) << paging;
        EXPECT_EQ(pages[0].target, page_target(kDefaultQuery, paging));
        EXPECT_TRUE(f.h.out.text().ends_with("+\n10 issues\n"));
    }
}

TEST(List, AFailedPageFailsTheCommandAndPrintsNothing) {
    const std::pair<ListArgs, const char*> rows[] = {
        {{}, "fetch issues"},
        {{.top = 300}, "fetch issues page"},
    };
    for (const auto& [args, context] : rows) {
        TrackerFixture f;
        serve_issues(f.h.tracker, 300);
        // In the first row the pages at skip 0 and 100 succeed and only the third fails, yet none
        // of the 200 issues already fetched is printed. In the second row the single request
        // fails, which is reported under a different context.
        const std::string broken = page_target(kDefaultQuery, args.top ? "&$top=300" : "&$top=100&$skip=200");
        f.h.tracker.on("GET", broken, Reply::json(404, R"({"error":"gone"})"));
        const auto chain = f.fail(list_command(args));
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0], context);
        EXPECT_EQ(chain[1], fmt::format(R"(HTTP 404 from {}{}: {{"error":"gone"}})", f.h.tracker.base_url(), broken));
        EXPECT_EQ(f.h.out.text(), "");
    }
}

// P-2 with every column filled, P-1 bare (its sprint read fails), P-3 whose
// "Assignee" is null while "Assignee(s)" names someone.
constexpr const char* kMixedIssues = R"json([
  {"idReadable":"P-2","summary":"Fix it","customFields":[
    {"name":"Type","value":{"name":"Bug","$type":"EnumBundleElement"}},
    {"name":"State","value":{"name":"Open"}},
    {"name":"Estimation","value":{"presentation":"1d","minutes":480}},
    {"name":"Spent time","value":{"presentation":"2h"}},
    {"name":"Assignee","value":[{"fullName":"Ann","login":"ann"},{"fullName":"Bob"}]}]},
  {"idReadable":"P-1","summary":null},
  {"idReadable":"P-3","summary":"Other","customFields":[
    {"name":"Assignee","value":null},
    {"name":"Assignee(s)","value":{"fullName":"Zed"}}]}
])json";

void serve_mixed(support::FakeTracker& tracker) {
    tracker.on("GET", "/api/issues", Reply::json(200, kMixedIssues), Match::path);
    tracker.on("GET", "/api/issues/P-2/sprints?fields=id,name&$top=100&$skip=0",
               Reply::json(200, R"([{"id":"1-1","name":"S1"},{"id":"1-2","name":"S2"}])"));
    // A failed sprint read does not fail the listing: the cell for P-1 falls back to N/A, just
    // like the empty list of P-3.
    tracker.on("GET", "/api/issues/P-1/sprints?fields=id,name&$top=100&$skip=0", Reply::json(404, "{}"));
    tracker.on("GET", "/api/issues/P-3/sprints?fields=id,name&$top=100&$skip=0", Reply::json(200, "[]"));
}

TEST(List, TableCellsAndTheirFallbacksInEitherOrder) {
    // Several sprints or assignees are joined with a comma and a space, and a null summary gives
    // an empty title. P-3 stays unassigned although `Assignee(s)` names someone, because the
    // `Assignee` field is present, if null, and settles the cell.
    const std::vector<std::string> full = {"P-2", "Bug", "Open", "1d", "2h", "S1, S2", "Ann, Bob", "Fix it"};
    const std::vector<std::string> bare = {"P-1", "N/A", "N/A", "N/A", "N/A", "N/A", "unassigned", ""};
    const std::vector<std::string> other = {"P-3", "N/A", "N/A", "N/A", "N/A", "N/A", "unassigned", "Other"};
    const std::pair<ListGroupBy, std::vector<std::vector<std::string>>> rows[] = {
        {ListGroupBy::Project, {bare, full, other}},
        {ListGroupBy::None, {full, bare, other}},
    };
    for (const auto& [group_by, order] : rows) {
        TrackerFixture f;
        serve_mixed(f.h.tracker);
        f.run(list_command({.group_by = group_by}));

        qorm::presentation::Table table{
            {"#", "ID", "Type", "Status", "Estimation", "Spent Time", "Sprint", "Assignee", "Title"}, {}};
        // Rows are numbered from 1 after ordering, so P-1 is row 1 when grouped and row 2 in the
        // tracker's order.
        for (std::size_t i = 0; i < order.size(); ++i) {
            table.rows.push_back({std::to_string(i + 1)});
            table.rows.back().insert(table.rows.back().end(), order[i].begin(), order[i].end());
        }
        // The expected text goes through the same renderer as the command's output, so this test
        // checks the cells and not how the borders are drawn.
        EXPECT_EQ(f.h.out.text(), qorm::presentation::render_table(table) + "\n3 issues\n");
    }
}

TEST(List, OneIssueSaysIssueInTheSingular) {
    TrackerFixture f;
    serve_issues(f.h.tracker, 1);
    f.run(list_command({}));
    EXPECT_TRUE(f.h.out.text().ends_with("+\n1 issue\n"));
}

TEST(List, JsonFlattensCustomFieldsInTheirOrder) {
    TrackerFixture f;
    // Two custom fields carry the names of the built-in keys summary and customFields, and both
    // are dropped so that they cannot overwrite them. Priority appears twice: the later value,
    // Critical, wins but keeps the position of the first. A null value becomes an empty string.
    f.h.tracker.on("GET", "/api/issues", Reply::json(200, R"([{"idReadable":"P-1","summary":"Fix","customFields":[
        {"name":"Type","value":{"name":"Bug","$type":"EnumBundleElement"}},
        {"name":"summary","value":"shadow"},
        {"name":"Priority","value":{"name":"Major"}},
        {"name":"customFields","value":"shadow"},
        {"name":"Assignee","value":[{"fullName":"Ann"},{"fullName":"Bob"}]},
        {"name":"Priority","value":{"name":"Critical"}},
        {"name":"Due","value":null}]}])"),
                   Match::path);
    f.h.tracker.on("GET", "/api/issues/P-1/sprints?fields=id,name&$top=100&$skip=0", Reply::json(200, R"([{"id":"1-1","name":"S1"}])"));

    f.run(list_command({.json = true}));
    // Sprint details missing from the reply are still written out: isCurrent and archived as
    // false, start and finish as null.
    EXPECT_EQ(f.h.out.text(), R"([
  {
    "idReadable": "P-1",
    "summary": "Fix",
    "Type": "Bug",
    "Priority": "Critical",
    "Assignee": "Ann, Bob",
    "Due": "",
    "sprints": [
      {
        "id": "1-1",
        "name": "S1",
        "isCurrent": false,
        "start": null,
        "finish": null,
        "archived": false
      }
    ]
  }
]
)");

    f.h.out.clear();
    // With custom_fields set, the tracker's own array is added as the last key. It keeps all seven
    // entries, including the repeated Priority and the two names left out of the flattened form.
    f.run(list_command({.custom_fields = true, .json = true}));
    const auto objects = base::json::Raw::parse(f.h.out.text());
    const auto& object = objects.at(0);
    EXPECT_EQ(std::prev(object.end()).key(), "customFields");
    ASSERT_EQ(object.at("customFields").size(), 7u);
    // Comparing the dumped text shows that $type, the key order and the null value pass through
    // unchanged.
    EXPECT_EQ(object.at("customFields")[0].dump(), R"({"name":"Type","value":{"name":"Bug","$type":"EnumBundleElement"}})");
    EXPECT_EQ(object.at("customFields")[6].dump(), R"({"name":"Due","value":null})");
}

TEST(List, JsonOfNothingAndOfABareIssue) {
    TrackerFixture f;
    f.h.tracker.on("GET", "/api/issues", Reply::json(200, "[]"), Match::path);
    f.run(list_command({.json = true}));
    EXPECT_EQ(f.h.out.text(), "[]\n");

    TrackerFixture g;
    serve_mixed(g.h.tracker);
    g.run(list_command({.custom_fields = true, .json = true}));
    const auto objects = base::json::Raw::parse(g.h.out.text());
    // The tracker sends P-2 first, so finding P-1 here shows that grouping by project is the
    // default. Its null summary becomes an empty string, and both the failed sprint read and the
    // absent custom fields become empty arrays.
    EXPECT_EQ(objects.at(0).dump(), R"({"idReadable":"P-1","summary":"","sprints":[],"customFields":[]})");
}

}  // namespace
