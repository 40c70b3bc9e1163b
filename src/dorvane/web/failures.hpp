#pragma once
// How the front's handlers fail. A step that cannot be done throws a Failure
// that names the step, its cause nested; the writer of the endpoint family
// (the innermost layer of the family's routes) logs it and answers 500 in
// the family's form. A store that stayed locked past its busy timeout
// (db::StoreBusy anywhere down the chain) is no fault: the writer answers
// it 503 with Retry-After in the family's form, logged as a rate-limited
// warning. A refusal on the way (a gate, a check) throws a
// net::server::Rejection carrying its answer, which the router sends.

#include "net/server/router.hpp"

#include "base/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <string_view>
#include <type_traits>

namespace dorvane::web {

/// A step of a handler that could not be done: its text is the step (the
/// message of the event that reports it), the cause nested.
class Failure : public base::ContextError {
public:
    using base::ContextError::ContextError;
};

/// Throws a Failure named `step` over the exception being handled. A Failure
/// goes on as it is, since the innermost step names what failed, and so do
/// a Rejection and std::bad_alloc. Call only from inside a catch block.
[[noreturn]] void rethrow_as_failure(std::string_view step);

namespace detail {
template <class T>
inline constexpr bool is_task = false;
template <class T>
inline constexpr bool is_task<boost::asio::awaitable<T>> = true;
}  // namespace detail

/// Runs `body`; what it throws comes out as a Failure named `step`.
template <class Body>
    requires(!detail::is_task<std::invoke_result_t<Body&>>)
std::invoke_result_t<Body&> attempt(std::string_view step, Body&& body) {
    try {
        return body();
    } catch (...) {
        rethrow_as_failure(step);
    }
}

/// Awaits what `body` starts; its failure comes out as a Failure named
/// `step`. `step` is a literal and `body` captures by reference: both are
/// used while the caller waits (and g++ 12 frees by-value captures of a
/// temporary inside a co_await expression twice).
template <class Body>
    requires detail::is_task<std::invoke_result_t<Body&>>
std::invoke_result_t<Body&> attempt(std::string_view step, Body body) {
    try {
        co_return co_await body();
    } catch (...) {
        rethrow_as_failure(step);
    }
}

/// How a family answers: a fault of its own (500), and a store too busy to
/// write now (503; the writer adds Retry-After).
struct FailureAnswers {
    net::server::Response (*fault)();
    net::server::Response (*busy)();
};

/// The writer of a family whose answers are `answers`: a Failure is logged
/// at ERROR under `target` (the step as message, the cause's chain as
/// `error`) and answered with `fault`; an error whose chain holds a
/// db::StoreBusy, a Failure or not, is logged as a rate-limited warning
/// under `target` and answered with `busy`.
net::server::Layer failures(std::string_view target, FailureAnswers answers);

/// The writer of a family of HTML pages: the 500 error page "Internal Server
/// Error", and the 503 error page saying to try again.
net::server::Layer page_failures(std::string_view target);

/// The same for endpoints that answer machines, in plain text.
net::server::Layer text_failures(std::string_view target);

}  // namespace dorvane::web
