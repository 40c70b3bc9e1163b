/*
 * Checks the helpers that turn ids and query text into URL pieces, take a project short name out
 * of an issue id, and build the command that puts issues on a sprint. They are plain functions, so
 * no tracker is needed. Refusals arrive as ApiError of kind Invalid, and the tests compare the
 * full message, so a change of wording breaks them. In the tables of refusals, ADD_FAILURE follows
 * the call, so an input accepted by mistake is reported and the loop goes on.
 */
#include "quarnet/api/error.hpp"
#include "quarnet/api/issue_id.hpp"
#include "quarnet/api/path.hpp"
#include "quarnet/api/sprint_move.hpp"

#include <gtest/gtest.h>

namespace {

using quarnet::api::ApiError;

TEST(Segment, PercentEncodesIds) {
    // Letters, digits and `-._~` pass through; the other bytes here become `%` and two upper-case
    // hex digits, byte by byte, so the two-byte `\xC3\xA9` gives `%C3%A9`. `...` is an ordinary
    // id, unlike `.` and `..`.
    const std::pair<std::string, std::string> cases[] = {
        {"ABC-12", "ABC-12"},
        {"a/b", "a%2Fb"},
        {"for: me #Unresolved", "for%3A%20me%20%23Unresolved"},
        {"x~y_z.1", "x~y_z.1"},
        {"A 1", "A%201"},
        {"...", "..."},
        {"\xC3\xA9", "%C3%A9"},
    };
    for (const auto& [id, encoded] : cases) {
        EXPECT_EQ(quarnet::api::segment(id, "issue id"), encoded);
    }
    EXPECT_EQ(quarnet::api::query_value("for: me", "query"), "for%3A%20me");
    EXPECT_EQ(quarnet::api::query_value("a+b", "query"), "a%2Bb");
}

// "", "." and ".." would turn /api/issues/{id} into another resource.
TEST(Segment, RefusesIdsThatRetargetThePath) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "issue id is empty: it cannot be a path segment"},
        {".", "invalid issue id `.`: it cannot be a path segment"},
        {"..", "invalid issue id `..`: it cannot be a path segment"},
    };
    for (const auto& [id, message] : cases) {
        try {
            quarnet::api::segment(id, "issue id");
            ADD_FAILURE() << "accepted `" << id << "`";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.kind(), ApiError::Kind::Invalid);
            EXPECT_EQ(e.what(), message);
        }
    }
}

// A piece is bounded as the URL holds it: once percent-encoded.
TEST(Segment, PiecesPastTheUrlBoundAreRefusedBeforeEncoding) {
    const std::size_t bound = quarnet::api::max_url_piece_bytes;
    ASSERT_EQ(bound, 16384u);
    // A space takes three bytes once encoded: 16384 / 3 = 5461 spaces make 16383 bytes and fit,
    // while 5462 make 16386 and do not.
    const struct {
        std::string text;
        bool fits;
    } cases[] = {
        {std::string(bound, 'a'), true},
        {std::string(bound + 1, 'a'), false},
        {std::string(bound / 3, ' '), true},
        {std::string(bound / 3 + 1, ' '), false},
        {std::string(8 << 20, ' '), false},
    };
    for (const auto& c : cases) {
        for (const bool as_segment : {true, false}) {
            try {
                const std::string encoded = as_segment ? quarnet::api::segment(c.text, "issue id")
                                                       : quarnet::api::query_value(c.text, "query");
                EXPECT_TRUE(c.fits) << c.text.size();
                EXPECT_LE(encoded.size(), bound);
            } catch (const ApiError& e) {
                EXPECT_FALSE(c.fits) << c.text.size();
                EXPECT_EQ(e.kind(), ApiError::Kind::Invalid);
                EXPECT_EQ(e.what(), std::string(as_segment ? "issue id" : "query") +
                                        " is too long for a tracker URL: at most 16384 bytes once percent-encoded");
            }
        }
    }
}

TEST(ProjectShortFromIssueId, Table) {
    // The split is at the last hyphen, so `MY-PROJ-7` gives `MY-PROJ`. Nothing need follow the
    // hyphen, but something must precede it.
    const std::pair<std::string, std::optional<std::string_view>> cases[] = {
        {"ABC-12", "ABC"}, {"MY-PROJ-7", "MY-PROJ"}, {"ABC-", "ABC"},
        {"ABC", std::nullopt}, {"-5", std::nullopt}, {"123", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [id, project] : cases) {
        EXPECT_EQ(quarnet::api::project_short_from_issue_id(id), project) << id;
    }
}

TEST(SprintMove, ChecksInOrderThenBuildsTheCommand) {
    const std::vector<std::string> ids{"A-1"};
    struct Case {
        std::vector<std::string> ids;
        std::string board, sprint, message;
    };
    // The first row has both names blank and must report the board, which fixes the order of those
    // two checks. The braces in the last row would end the sprint group early and leave `{7} tag x
    // {}` in the command.
    const Case cases[] = {
        {ids, "  ", " ", "board name is required"},
        {ids, "Main", "\t", "sprint name is required"},
        {{}, "Main", "Sprint 7", "at least one issue id is required"},
        {ids, "Main", "7} tag x {", "invalid sprint name `7} tag x {`: it must not contain `{` or `}`"},
    };
    for (const auto& c : cases) {
        try {
            quarnet::api::sprint_move_command(c.ids, c.board, c.sprint);
            ADD_FAILURE() << "accepted " << c.board << "/" << c.sprint;
        } catch (const ApiError& e) {
            EXPECT_EQ(e.kind(), ApiError::Kind::Invalid);
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // Only the blank check disregards spaces: the board name goes into the command untrimmed.
    EXPECT_EQ(quarnet::api::sprint_move_command(ids, " Main ", "Sprint 7"), "Board { Main } {Sprint 7}");
}

}  // namespace
