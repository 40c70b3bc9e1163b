#include "quarnet/api/error.hpp"
#include "quarnet/api/issue_id.hpp"
#include "quarnet/api/path.hpp"
#include "quarnet/api/sprint_move.hpp"

#include <gtest/gtest.h>

namespace {

using quarnet::api::ApiError;

TEST(Segment, PercentEncodesIds) {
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
    EXPECT_EQ(quarnet::api::query_value("for: me"), "for%3A%20me");
    EXPECT_EQ(quarnet::api::query_value("a+b"), "a%2Bb");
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

TEST(ProjectShortFromIssueId, Table) {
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
    EXPECT_EQ(quarnet::api::sprint_move_command(ids, " Main ", "Sprint 7"), "Board { Main } {Sprint 7}");
}

}  // namespace
