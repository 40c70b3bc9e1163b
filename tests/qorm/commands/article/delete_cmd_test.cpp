/*
 * Runs the article delete command against the fake tracker and compares the prompt, the outcome
 * and the number of requests. Answers come from the fixture's queue of input lines. Output piles
 * up within a fixture, so the steps of the dry-run test depend on their order.
 */
#include <gtest/gtest.h>

#include "qorm/commands/article/article_fixture.hpp"

namespace {

using qorm::cli::ArticleCommands;
using qorm_test::article_command;
using qorm_test::TrackerFixture;
using support::Reply;

TEST(ArticleDelete, AsksThenDeletesTheEncodedId) {
    // Case and surrounding blanks are ignored, but only `y` and `yes` agree. Running out of input
    // counts as a refusal.
    const std::pair<std::vector<std::string>, bool> answers[] = {
        {{" YES "}, true}, {{"Y"}, true}, {{"n"}, false}, {{"yep"}, false}, {{""}, false}, {{}, false},
    };
    for (const auto& [lines, deletes] : answers) {
        TrackerFixture f;
        // Only the request path is encoded; the prompt and the result show the id as typed.
        f.h.tracker.on("DELETE", "/api/articles/A%20B", Reply::status(200));
        f.h.lines.assign(lines.begin(), lines.end());
        f.run(article_command({ArticleCommands::Delete{{.article_id = "A B"}}}));
        EXPECT_EQ(f.h.out.text(), std::string("Delete article A B? [y/N] ") + (deletes ? "Deleted article A B.\n" : "Aborted.\n"));
        EXPECT_EQ(f.h.tracker.journal().size(), deletes ? 1u : 0u);
    }
}

TEST(ArticleDelete, DryRunQuietAndFailure) {
    TrackerFixture f;
    f.h.mode(false, true);
    f.run(article_command({ArticleCommands::Delete{{.article_id = "A B"}}}));
    EXPECT_EQ(f.h.out.text(), "DRY-RUN: would DELETE /api/articles/A B\n");
    // Quiet is now on as well. The expected text is still the single line from the first run, so
    // nothing was added.
    f.h.mode(true, true);
    f.run(article_command({ArticleCommands::Delete{{.article_id = "A B", .yes = true}}}));
    EXPECT_EQ(f.h.out.text(), "DRY-RUN: would DELETE /api/articles/A B\n");
    EXPECT_TRUE(f.h.tracker.journal().empty());

    f.h.mode(true, false);
    f.h.tracker.on("DELETE", "/api/articles/X", Reply::json(404, "{}"));
    const auto chain = f.fail(article_command({ArticleCommands::Delete{{.article_id = "X", .yes = true}}}));
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "delete article X");
    EXPECT_EQ(f.h.out.text(), "DRY-RUN: would DELETE /api/articles/A B\n");
}

TEST(ArticleDelete, NeedsUrlAndTokenEvenUnderDryRun) {
    TrackerFixture f;
    // The connection settings are checked before the prompt and before the dry run takes effect.
    f.h.write_instance("work", "", "");
    f.h.mode(false, true);
    EXPECT_EQ(f.fail(article_command({ArticleCommands::Delete{{.article_id = "X"}}})),
              std::vector<std::string>{"url and token must be set; run 'qorm auth login --base-url <url>'"});
}

}  // namespace
