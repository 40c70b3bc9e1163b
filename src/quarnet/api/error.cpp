#include "quarnet/api/error.hpp"

#include <fmt/core.h>

#include "base/text.hpp"

#include <utility>

namespace quarnet::api {

ApiError::ApiError(Kind kind, std::string text, std::string board, std::string sprint)
    : base::Error(std::move(text)), kind_(kind), board_(std::move(board)), sprint_(std::move(sprint)) {}

ApiError ApiError::board_not_found(std::string board) {
    auto text = fmt::format("board '{}' not found", board);
    return ApiError(Kind::BoardNotFound, std::move(text), std::move(board), {});
}

ApiError ApiError::sprint_not_found(std::string sprint, std::string board) {
    auto text = fmt::format("sprint '{}' not found on board '{}'", sprint, board);
    return ApiError(Kind::SprintNotFound, std::move(text), std::move(board), std::move(sprint));
}

ApiError ApiError::invalid(std::string message) {
    return ApiError(Kind::Invalid, std::move(message), {}, {});
}

std::string debug_form(const ApiError& error) {
    switch (error.kind()) {
    case ApiError::Kind::BoardNotFound:
        return fmt::format("BoardNotFound({})", base::text::debug_quote(error.board()));
    case ApiError::Kind::SprintNotFound:
        return fmt::format("SprintNotFound({}, {})", base::text::debug_quote(error.sprint()), base::text::debug_quote(error.board()));
    case ApiError::Kind::Invalid:
        break;
    }
    return fmt::format("Invalid({})", base::text::debug_quote(error.message()));
}

DailySyncFailure::DailySyncFailure(std::vector<std::string> completed, std::exception_ptr error)
    : base::Error(base::error_text(error)), completed_(std::move(completed)), error_(std::move(error)) {
    if (!error_) {
        return;
    }
    // The failure reads as the step's error, so it carries that error's own
    // causes rather than the error itself (which would print its text twice).
    // std::nested_exception captures the exception being handled, so handle
    // the cause for a moment to make it ours.
    try {
        std::rethrow_exception(error_);
    } catch (const std::nested_exception& step) {
        if (step.nested_ptr() == nullptr) {
            return;
        }
        try {
            step.rethrow_nested();
        } catch (...) {
            static_cast<std::nested_exception&>(*this) = std::nested_exception();
        }
    } catch (...) {
    }
}

}  // namespace quarnet::api
