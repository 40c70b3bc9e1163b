/*
 * Checks the text that article inspection prints and the error it gives when the article cannot be
 * fetched. The layout cases build an Article by hand and render it into a string stream, so no
 * tracker takes part. The failure case sends the whole command through the fixture to a tracker
 * stub that answers 404.
 */
#include <gtest/gtest.h>

#include "qorm/commands/article/article_fixture.hpp"

namespace {

using qorm::cli::ArticleCommands;
using qorm::commands::article::inspect::render;
using qorm::presentation::StringStream;
using quarnet::models::Article;

std::string rendered(const Article& article, bool full) {
    StringStream out;
    render(out, article, full);
    return out.text();
}

std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += fmt::format("l{}\n", i);
    return text;
}

TEST(ArticleInspect, HeaderFieldsAndPreview) {
    Article article;
    article.id = "24-7";
    article.summary = "Notes";
    // The preview drops the carriage return, and the final newline adds no third, blank line.
    article.content = "a\r\nb\n";
    // Milliseconds since the epoch: 1714555800000 prints as 2024-05-01 09:30, while the unset
    // created time prints as unknown-date.
    article.updated = 1714555800000;
    article.parent_article = quarnet::models::ArticleRef{.id = "24-1", .id_readable = "", .summary = "Top"};
    article.project = quarnet::models::ArticleProjectRef{.id = "0-1", .short_name = "DOCS", .name = ""};
    article.tags = {{.id = "1", .name = "a"}, {.id = "2", .name = "b"}};
    EXPECT_EQ(rendered(article, false),
              "24-7: Notes\n"
              "\n"
              "Fields:\n"
              "  Project:     DOCS\n"
              "  Parent:      24-1 (Top)\n"
              "  Updated:     2024-05-01 09:30\n"
              "  Created:     unknown-date\n"
              "  Tags:        a, b\n"
              "  Internal ID: 24-7\n"
              "\n"
              "Content:\n"
              "  a\n"
              "  b\n");

    Article bare;
    EXPECT_TRUE(rendered(bare, false).ends_with("  Project:     N/A\n  Parent:      N/A\n  Updated:     unknown-date\n"
                                                "  Created:     unknown-date\n  Tags:        N/A\n  Internal ID: N/A\n"
                                                "\nContent:\n  (empty)\n"));

    bare.content = numbered_lines(20);
    EXPECT_TRUE(rendered(bare, false).ends_with("  l19\n  l20\n"));
    bare.content = numbered_lines(21);
    EXPECT_TRUE(rendered(bare, false).ends_with(
        "  l20\n  ... (1 more lines, pass --full or `qorm article pull` to read the rest)\n"));
    EXPECT_TRUE(rendered(bare, true).ends_with("  l20\n  l21\n"));
}

TEST(ArticleInspect, FetchesTheEncodedIdAndNamesItOnFailure) {
    qorm_test::TrackerFixture f;
    // The slash must travel as %2F, or A/B would split into two path segments; the error still
    // shows the id as typed.
    f.h.tracker.on("GET", qorm_test::article_path("A%2FB"), support::Reply::json(404, "{}"));
    const auto chain = f.fail(qorm_test::article_command({ArticleCommands::Inspect{{.article_id = "A/B"}}}));
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "inspect article A/B");
}

}  // namespace
