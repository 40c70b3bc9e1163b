/*
 * Checks the request that article listing sends and the table, JSON or error that comes out of it.
 * The tracker stub matches on the path alone, so a wrong query string still gets an answer and is
 * caught when the recorded targets are compared.
 */
#include <gtest/gtest.h>

#include "qorm/commands/article/article_fixture.hpp"

namespace {

using qorm::cli::ArticleCommands;
using qorm_test::article_command;
using qorm_test::TrackerFixture;
using support::Match;
using support::Reply;

constexpr const char* kList =
    "/api/articles?fields=id,idReadable,summary,updated,parentArticle(id,idReadable,summary),project(id,shortName,name)";

// A project becomes the filter "project: {ABC}", and a query is joined to it with one space, so "
// x" yields two spaces before x. A blank query is dropped beside a project but sent as typed on
// its own, and an empty one adds no parameter. Without top the request pages by 100 from 0; with
// top there is no $skip.
TEST(ArticleList, QueryTextAndPaging) {
    const std::pair<qorm::cli::ArticleListArgs, std::string> rows[] = {
        {{.project = "ABC", .query = " "}, "&query=project%3A%20%7BABC%7D&$top=100&$skip=0"},
        {{.project = "ABC", .query = " x"}, "&query=project%3A%20%7BABC%7D%20%20x&$top=100&$skip=0"},
        {{.query = "  "}, "&query=%20%20&$top=100&$skip=0"},
        {{.query = ""}, "&$top=100&$skip=0"},
        {{.top = 0}, "&$top=0"},
        {{.top = 500}, "&$top=500"},
    };
    for (const auto& [args, tail] : rows) {
        TrackerFixture f;
        f.h.tracker.on("GET", "/api/articles", Reply::json(200, "[]"), Match::path);
        f.run(article_command({ArticleCommands::List{args}}));
        // A single target also shows that an empty first page ends the paging.
        EXPECT_EQ(f.targets(), std::vector<std::string>{std::string(kList) + tail});
        EXPECT_EQ(f.h.out.text(), "No articles.\n");
    }
}

TEST(ArticleList, TableJsonAndFailure) {
    TrackerFixture f;
    // An empty idReadable falls back to id, for the row and for its parent alike, and an updated
    // value of 0 counts as no date.
    f.h.tracker.on("GET", "/api/articles",
                   Reply::json(200, R"([{"id":"1-1","idReadable":"","summary":"Root","updated":1714555800000,)"
                                    R"("project":{"shortName":"DOCS"}},)"
                                    R"({"id":"1-2","idReadable":"DOCS-A-2","summary":"Child","updated":0,)"
                                    R"("parentArticle":{"id":"1-1","idReadable":""}}])"),
                   Match::path);
    f.run(article_command({ArticleCommands::List{{.top = 5}}}));
    EXPECT_EQ(f.h.out.text(),
              "+----------+---------+---------+--------+------------------+\n"
              "| ID       | SUMMARY | PROJECT | PARENT | UPDATED          |\n"
              "+==========================================================+\n"
              "| 1-1      | Root    | DOCS    |        | 2024-05-01 09:30 |\n"
              "|----------+---------+---------+--------+------------------|\n"
              "| DOCS-A-2 | Child   |         | 1-1    | unknown-date     |\n"
              "+----------+---------+---------+--------+------------------+\n");

    f.h.out.clear();
    f.run(article_command({ArticleCommands::List{{.top = 5, .json = true}}}));
    EXPECT_TRUE(f.h.out.text().starts_with("[\n  {\n    \"id\": \"1-1\",\n    \"idReadable\": \"\",\n")) << f.h.out.text();

    // From here the same path answers 500, so the command's own context stands above one cause.
    f.h.tracker.on("GET", "/api/articles", Reply::json(500, "down"), Match::path);
    const auto chain = f.fail(article_command({ArticleCommands::List{{.top = 5}}}));
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "list articles");
}

}  // namespace
