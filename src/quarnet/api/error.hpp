#pragma once
// The errors of the tracker REST operations.
//
// Failures are exceptions. A failed request surfaces as the client's own
// quarnet::client::ClientError, propagated unchanged: the operations never wrap
// it, so its text and cause chain reach the caller exactly as the client made
// them. Every other failure of an operation is an ApiError, whose kind() says
// which. daily_sync reports a failed step as a DailySyncFailure that carries
// the step's error (an ApiError or a ClientError).

#include "base/error.hpp"

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet::api {

class ApiError : public base::Error {
public:
    enum class Kind { BoardNotFound, SprintNotFound, Invalid };

    /// "board '{board}' not found"
    static ApiError board_not_found(std::string board);
    /// "sprint '{sprint}' not found on board '{board}'"
    static ApiError sprint_not_found(std::string sprint, std::string board);
    /// A failed argument check or a not-found result; `message` is the whole text.
    static ApiError invalid(std::string message);

    Kind kind() const { return kind_; }
    /// The board name of BoardNotFound and SprintNotFound; empty otherwise.
    const std::string& board() const { return board_; }
    /// The sprint name of SprintNotFound; empty otherwise.
    const std::string& sprint() const { return sprint_; }
    /// The error's text (for Invalid, its message).
    std::string_view message() const { return what(); }

private:
    ApiError(Kind kind, std::string text, std::string board, std::string sprint);

    Kind kind_;
    std::string board_;
    std::string sprint_;
};

/// The diagnostic form: the kind's name and its payload in parentheses, texts
/// quoted, as in `SprintNotFound("Sprint 7", "Main")`.
std::string debug_form(const ApiError& error);

/// The failure of a daily sync. Its text is the failing step's error text
/// alone; that error is also its nested cause, so find_in_chain reaches the
/// ApiError or ClientError beneath it and the chain printer shows its causes.
class DailySyncFailure : public base::Error, public std::nested_exception {
public:
    /// `error` must hold the failing step's exception.
    DailySyncFailure(std::vector<std::string> completed, std::exception_ptr error);

    /// Labels of the steps that succeeded before the failure, in order.
    const std::vector<std::string>& completed() const { return completed_; }
    /// The error of the failing step; its causes are this failure's causes.
    const std::exception_ptr& error() const { return error_; }

private:
    std::vector<std::string> completed_;
    std::exception_ptr error_;
};

}  // namespace quarnet::api
