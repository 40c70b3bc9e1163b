/*
 * Checks the texts and payloads of the API's errors, and how DailySyncFailure carries the
 * exception of a failed step together with the steps completed before it. The wrapper shows the
 * step's own text and chain of causes, so printing it reads like printing the step error.
 */
#include "quarnet/api/error.hpp"

#include <gtest/gtest.h>

namespace {

using quarnet::api::ApiError;
using quarnet::api::DailySyncFailure;

TEST(ApiError, TextsPayloadsAndDebugForm) {
    const auto board = ApiError::board_not_found("Main");
    EXPECT_STREQ(board.what(), "board 'Main' not found");
    EXPECT_EQ(board.kind(), ApiError::Kind::BoardNotFound);
    EXPECT_EQ(board.board(), "Main");
    EXPECT_EQ(debug_form(board), R"(BoardNotFound("Main"))");

    const auto sprint = ApiError::sprint_not_found("Sprint 7", "Main");
    EXPECT_STREQ(sprint.what(), "sprint 'Sprint 7' not found on board 'Main'");
    EXPECT_EQ(sprint.kind(), ApiError::Kind::SprintNotFound);
    EXPECT_EQ(sprint.sprint(), "Sprint 7");
    EXPECT_EQ(sprint.board(), "Main");
    EXPECT_EQ(debug_form(sprint), R"(SprintNotFound("Sprint 7", "Main"))");

    const auto invalid = ApiError::invalid("say \"hi\"");
    EXPECT_STREQ(invalid.what(), "say \"hi\"");
    EXPECT_EQ(invalid.kind(), ApiError::Kind::Invalid);
    // Unlike what(), the debug form puts the payload in quotes and escapes the quotes inside it.
    EXPECT_EQ(debug_form(invalid), R"(Invalid("say \"hi\""))");
    EXPECT_EQ(base::nested_cause(invalid), nullptr);
}

TEST(DailySyncFailure, TextIsTheStepErrorAlone) {
    const DailySyncFailure failure({"work item added"}, std::make_exception_ptr(ApiError::invalid("boom")));
    EXPECT_STREQ(failure.what(), "boom");
    EXPECT_EQ(failure.completed(), std::vector<std::string>{"work item added"});
    // The chain has one entry, so the wrapper does not count as a level of its own.
    EXPECT_EQ(base::error_chain(failure), std::vector<std::string>{"boom"});

    try {
        std::rethrow_exception(failure.error());
    } catch (const ApiError& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
}

TEST(DailySyncFailure, KeepsTheCausesOfTheStepError) {
    std::exception_ptr step;
    try {
        // Yields an error with two levels, the context on the outside and the parse error as its
        // cause.
        base::with_context("reading reply", [] { throw base::Error("unexpected end of input"); });
    } catch (...) {
        step = std::current_exception();
    }
    // Made while another error is being handled: the nested cause is still the step's error.
    try {
        throw std::runtime_error("unrelated");
    } catch (...) {
        // A default-made std::nested_exception captures whatever is being handled, here the
        // unrelated error, so the chain has to be taken from step instead.
        const DailySyncFailure failure({}, step);
        EXPECT_EQ(base::error_chain(failure),
                  (std::vector<std::string>{"reading reply", "unexpected end of input"}));
    }
}

}  // namespace
