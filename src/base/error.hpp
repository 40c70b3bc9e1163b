#pragma once
// Errors are exceptions. Context is added by wrapping: a caller catches,
// and rethrows a ContextError with the original nested inside, so the entry
// point can print the whole chain.

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace base {

/// The root of the program's own error types; the message is the error's
/// text. A NUL byte in it is kept as the visible escape \x00, since what()
/// would end the text there.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message);
    explicit Error(const char* message) : std::runtime_error(message) {}
};

/// Mixed into an error whose message already ends with its nested cause's
/// message, such as "decode response from {url}: {cause}": error_chain shows
/// that cause once, inside this message, and goes on with the cause's own
/// causes.
class CauseInMessage {
public:
    virtual ~CauseInMessage() = default;
};

/// A message that explains what was being done when the nested error happened.
class ContextError : public Error {
public:
    using Error::Error;
};

/// Throws a ContextError with `message`, nesting the exception being handled;
/// std::bad_alloc goes on as it is, so that memory running out is answered
/// alike wherever it happened. Call only from inside a catch block.
[[noreturn]] void rethrow_with_context(std::string message);

/// Runs `body`; any exception it throws comes out wrapped in `message`.
template <class Body>
auto with_context(std::string_view message, Body&& body) -> std::invoke_result_t<Body&&> {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        rethrow_with_context(std::string(message));
    }
}

/// Runs `body`; its failure comes out under the message that `build` makes,
/// with the failure as its cause. `build` runs only on failure, so a step
/// that succeeds formats nothing.
template <class Build, class Body>
auto with_context_lazy(Build&& build, Body&& body) -> std::invoke_result_t<Body&&> {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        rethrow_with_context(std::string(build()));
    }
}

/// The messages of an error and its nested causes, outermost first; a
/// cause already told by a CauseInMessage error's own message is left out.
std::vector<std::string> error_chain(const std::exception& error);

/// The same for a captured exception; unknown exception types read "unknown error".
std::vector<std::string> error_chain(std::exception_ptr error);

/// The chain on one line, outermost first, joined by ": "; what a log event
/// carries, so that the cause (a full disk, a read-only file) is named.
std::string error_line(const std::exception& error);

/// The text of a captured exception: its what(), "unknown error" for a
/// foreign exception or an empty pointer.
std::string error_text(const std::exception_ptr& error);

/// The next error down the chain, or null at its end.
const std::exception* nested_cause(const std::exception& error);

/// The first error of type E in the chain (the error itself included), or
/// null: lets callers branch on a variant under layers of context. The
/// pointer lives as long as `error`.
template <class E>
const E* find_in_chain(const std::exception& error) {
    for (const std::exception* at = &error; at != nullptr; at = nested_cause(*at)) {
        if (const auto* hit = dynamic_cast<const E*>(at)) {
            return hit;
        }
    }
    return nullptr;
}

}  // namespace base
