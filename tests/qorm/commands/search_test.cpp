/*
 * Runs the search command against a fake tracker and checks both the text it prints and the
 * request targets it sends. Each test registers replies on a fixture, wraps the arguments in a
 * closure for the fixture to run, then reads the output or the recorded requests. Replies have to
 * be registered before the run that needs them. Output and requests add up over the life of a
 * fixture, so table cases build a new one per row.
 */
#include "qorm/commands/search.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/tracker_fixture.hpp"

namespace {

using qorm::cli::SearchArgs;
using qorm::commands::ConfigChoice;
using qorm::commands::Context;
using qorm_test::kSearch;
using qorm_test::serve_issues;
using qorm_test::TrackerFixture;
using support::Match;
using support::Reply;

auto search_command(SearchArgs args) {
    return [args](const Context& ctx, ConfigChoice choice) { return qorm::commands::search::run(ctx, args, choice); };
}

// The query must already be percent-encoded, and `paging` brings its own leading "&", because the
// three parts are joined as they are.
std::string page(std::string_view query, std::string_view paging) { return fmt::format("{}{}{}", kSearch, query, paging); }

TEST(Search, JoinsTheWordsAndPrintsIdTabSummaryAsSent) {
    TrackerFixture f;
    f.h.tracker.on("GET", "/api/issues",
                   Reply::json(200, R"([{"idReadable":"B-2","summary":"login\terror\nagain"},{"idReadable":"A-1","summary":"x"}])"),
                   Match::path);
    // One prefix route answers the sprint lookups of both issues. The search itself has no slash
    // after "issues" and is served by the path route above.
    f.h.tracker.on("GET", "/api/issues/", Reply::json(200, "[]"), Match::prefix);
    f.run(search_command({.query = {"login", "error"}}));

    EXPECT_EQ(f.targets(), (std::vector<std::string>{
                               page("login%20error", "&$top=100&$skip=0"),
                               "/api/issues/B-2/sprints?fields=id,name&$top=100&$skip=0",
                               "/api/issues/A-1/sprints?fields=id,name&$top=100&$skip=0",
                           }));
    // The tab and newline inside B-2's summary are printed unescaped, so that one issue takes two
    // output lines. B-2 stays ahead of A-1, as in the reply.
    EXPECT_EQ(f.h.out.text(), "B-2\tlogin\terror\nagain\nA-1\tx\n");
}

TEST(Search, NoMatchSaysSoInTextOnly) {
    const std::pair<SearchArgs, std::string> rows[] = {
        {{.query = {"login", " error"}}, "No issues match `login  error`.\n"},
        {{.query = {""}}, "No issues match ``.\n"},
        {{.query = {"#Unresolved", "{x}"}, .json = true}, "[]\n"},
    };
    for (const auto& [args, expected] : rows) {
        TrackerFixture f;
        f.h.tracker.on("GET", "/api/issues", Reply::json(200, "[]"), Match::path);
        f.run(search_command(args));
        EXPECT_EQ(f.h.out.text(), expected);
        // With no issues there are no sprints to look up, so the search is the only request, even
        // for an empty query.
        EXPECT_EQ(f.h.tracker.journal().size(), 1u) << expected;
    }
    TrackerFixture f;
    f.h.tracker.on("GET", "/api/issues", Reply::json(200, "[]"), Match::path);
    f.run(search_command({.query = {"a&b:c", ""}}));
    // An empty last word still gets its separator, which is the trailing %20.
    EXPECT_EQ(f.targets(), std::vector<std::string>{page("a%26b%3Ac%20", "&$top=100&$skip=0")});
}

TEST(Search, ReadsEveryPageBeforeAnySprint) {
    TrackerFixture f;
    serve_issues(f.h.tracker, 250);
    f.run(search_command({.query = {"x"}}));

    std::vector<std::string> expected;
    // 250 issues at 100 a page come back as 100, 100 and 50. The exact comparison below also rules
    // out a fourth request at skip 300.
    for (const unsigned skip : {0u, 100u, 200u}) expected.push_back(page("x", fmt::format("&$top=100&$skip={}", skip)));
    for (unsigned n = 1; n <= 250; ++n) expected.push_back(fmt::format("/api/issues/P-{}/sprints?fields=id,name&$top=100&$skip=0", n));
    EXPECT_EQ(f.targets(), expected);
    EXPECT_TRUE(f.h.out.text().starts_with("P-1\tissue 1\nP-2\tissue 2\n"));
    EXPECT_TRUE(f.h.out.text().ends_with("\nP-250\tissue 250\n"));
}

TEST(Search, TopSendsOnePageWithoutSkip) {
    // Zero is a real limit and is sent as $top=0; it does not fall back to paging. With 10, the
    // page comes back full and still no second one is requested.
    for (const std::uint32_t top : {10u, 0u}) {
        TrackerFixture f;
        serve_issues(f.h.tracker, 10);
        f.run(search_command({.query = {"x"}, .top = top}));
        const auto pages = f.h.tracker.requests("GET", "/api/issues");
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].target, page("x", fmt::format("&$top={}", top)));
    }
}

TEST(Search, JsonCarriesTheRecordsAndLeavesOutAnEmptySprintList) {
    TrackerFixture f;
    f.h.tracker.on("GET", "/api/issues", Reply::json(200, R"([{"idReadable":"A-1","summary":"s","customFields":[{"name":"Type","value":{"name":"Bug"}}]},{"idReadable":"A-2","summary":"t"}])"),
                   Match::path);
    f.h.tracker.on("GET", "/api/issues/A-1/sprints?fields=id,name&$top=100&$skip=0", Reply::json(200, R"([{"id":"1-1","name":"S1"}])"));
    // A 404 on the sprints of one issue does not fail the command: A-2 is printed without a
    // "sprints" key.
    f.h.tracker.on("GET", "/api/issues/A-2/sprints?fields=id,name&$top=100&$skip=0", Reply::json(404, "{}"));
    f.run(search_command({.query = {"x"}, .json = true}));
    EXPECT_EQ(f.h.out.text(), R"([
  {
    "idReadable": "A-1",
    "summary": "s",
    "description": "",
    "customFields": [
      {
        "name": "Type",
        "value": {
          "name": "Bug"
        }
      }
    ],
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
  },
  {
    "idReadable": "A-2",
    "summary": "t",
    "description": "",
    "customFields": []
  }
]
)");
}

TEST(Search, AFailedPageFailsUnderSearchAndPrintsNothing) {
    TrackerFixture f;
    serve_issues(f.h.tracker, 300);
    const std::string broken = page("x", "&$top=100&$skip=100");
    // This route names one exact target, so the first hundred issues arrive and only the second
    // page fails. Nothing of the first page may be printed.
    f.h.tracker.on("GET", broken, Reply::json(404, "{}"));
    const auto chain = f.fail(search_command({.query = {"x"}}));
    // The doubled braces are format escapes for a literal {}, the body of the 404 reply.
    EXPECT_EQ(chain, (std::vector<std::string>{"search", fmt::format("HTTP 404 from {}{}: {{}}", f.h.tracker.base_url(), broken)}));
    EXPECT_EQ(f.h.out.text(), "");
}

}  // namespace
