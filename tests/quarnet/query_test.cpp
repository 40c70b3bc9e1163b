/*
 * Checks the exact text that the quarnet query builders produce, so that a changed space, colon or
 * brace fails a test. A builder returns either the text or an error message, and the tests check
 * which one it holds before they read it. Two tables cover the searches for issues and articles;
 * the other tests cover the sprint command, a sprint without a board, and names that contain
 * braces.
 */
#include "quarnet/query.hpp"

#include <gtest/gtest.h>

namespace {

using quarnet::query::build_apply_sprint_command;
using quarnet::query::build_article_query;
using quarnet::query::build_query;
using Opt = std::optional<std::string>;

const std::string kNoBoard = "sprint filter requires a board: pass --board or set `config set board <name>`";

TEST(BuildQuery, Table) {
    struct Case {
        Opt sprint, assignee, type, board;
        bool include_resolved;
        std::string text;
    };
    // An absent or empty assignee counts as me. The special words match byte for byte: Unassigned
    // with a capital is taken as a name, and so is me with a blank in front, which gives two
    // spaces after the colon. The board is trimmed, but the sprint keeps its blanks inside the
    // braces.
    const Case cases[] = {
        {{}, {}, {}, {}, false, "#Unresolved for:me"},
        {{}, {}, {}, {}, true, "for:me"},
        {{}, "unassigned", {}, {}, true, "assignee: unassigned"},
        {{}, "Unassigned", {}, {}, true, "for: Unassigned"},
        {{}, "me", {}, {}, true, "for:me"},
        {{}, "", {}, {}, true, "for:me"},
        {{}, " me", {}, {}, true, "for:  me"},
        {{}, "jdoe", {}, {}, true, "for: jdoe"},
        {{}, {}, "Task", {}, false, "#Unresolved for:me Type: Task"},
        {{}, {}, "", {}, false, "#Unresolved for:me"},
        {"Sprint 7", {}, {}, " Main ", false, "#Unresolved for:me Board Main: {Sprint 7}"},
        {" Sprint 7 ", "jdoe", "Bug", "Main", true, "for: jdoe Type: Bug Board Main: { Sprint 7 }"},
        // A board without a sprint adds nothing, and an empty sprint needs no board.
        {{}, {}, {}, "Main", true, "for:me"},
        {"", {}, {}, {}, true, "for:me"},
    };
    for (const auto& c : cases) {
        const auto got = build_query(c.sprint, c.assignee, c.type, c.board, c.include_resolved);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, c.text);
    }
}

TEST(BuildQuery, SprintWithoutBoardIsAnError) {
    // A board made of blanks counts as none. U+00A0, the no-break space, is a blank here too, so
    // trimming ASCII whitespace alone would not pass.
    for (const Opt& board : {Opt{}, Opt{""}, Opt{" \t\u00A0"}}) {
        const auto got = build_query("Sprint 7", {}, {}, board, false);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), kNoBoard);
    }
}

TEST(SprintCommand, NamesGoBetweenBracesUnchanged) {
    // Unlike build_query, the command puts the board in braces as well and keeps its blanks.
    EXPECT_EQ(build_apply_sprint_command("Main", "Sprint 7").value(), "Board {Main} {Sprint 7}");
    EXPECT_EQ(build_apply_sprint_command("Main", "").value(), "Board {Main} {}");
    EXPECT_EQ(build_apply_sprint_command(" Main ", "S").value(), "Board { Main } {S}");
}

TEST(ArticleQuery, Table) {
    struct Case {
        Opt project, query;
        std::string text;
    };
    // After a project a blank query is dropped; without one it passes through as it is. The
    // joining space is added to a leading blank of the query, hence the two spaces in the fourth
    // case.
    const Case cases[] = {
        {"DOC", {}, "project: {DOC}"},
        {"DOC", "tag: x", "project: {DOC} tag: x"},
        {"DOC", "  ", "project: {DOC}"},
        {"DOC", " tag: x", "project: {DOC}  tag: x"},
        {{}, "  ", "  "},
        {{}, {}, ""},
    };
    for (const auto& c : cases) {
        const auto got = build_article_query(c.project, c.query);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, c.text);
    }
}

// A braced name that could close its braces would add terms or commands.
TEST(BracedNames, RefuseBraces) {
    const auto sprint = build_apply_sprint_command("Main", "S} remove tag {x");
    ASSERT_FALSE(sprint.has_value());
    EXPECT_EQ(sprint.error(), "invalid sprint name `S} remove tag {x`: it must not contain `{` or `}`");

    const auto board = build_apply_sprint_command("Ma{in", "Sprint 7");
    ASSERT_FALSE(board.has_value());
    EXPECT_EQ(board.error(), "invalid board name `Ma{in`: it must not contain `{` or `}`");

    // Left in, the brace would end the name early: in {7} #Resolved} the tag becomes a term of its
    // own.
    const auto search = build_query("7} #Resolved", {}, {}, "Main", false);
    ASSERT_FALSE(search.has_value());
    EXPECT_EQ(search.error(), "invalid sprint name `7} #Resolved`: it must not contain `{` or `}`");

    const auto article = build_article_query("DOC}", "tag: x");
    ASSERT_FALSE(article.has_value());
    EXPECT_EQ(article.error(), "invalid project short name `DOC}`: it must not contain `{` or `}`");
}

}  // namespace
