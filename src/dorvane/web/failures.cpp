#include "dorvane/web/failures.hpp"

#include "dorvane/web/templates.hpp"

#include "dorvane/db/sqlite.hpp"

#include "base/log.hpp"
#include "base/log/rate_limited.hpp"

#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

namespace dorvane::web {

void rethrow_as_failure(std::string_view step) {
    try {
        throw;
    } catch (const Failure&) {
        throw;
    } catch (const net::server::Rejection&) {
        throw;  // a refusal, not a failure
    } catch (const std::bad_alloc&) {
        throw;  // answered as memory running out anywhere is, with 503
    } catch (...) {
        std::throw_with_nested(Failure(std::string(step)));
    }
}

namespace {

using net::server::Response;

// A writer that held the store past the busy timeout may be done by then.
constexpr std::string_view retry_after_seconds = "1";

constexpr std::string_view busy_message = "refusing a request with 503: the store stayed locked by another writer "
                                          "past its busy timeout";

// The chain below the step, as one line.
std::string cause_of(const Failure& failure) {
    const auto chain = base::error_chain(failure);
    std::string out;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        out += out.empty() ? chain[i] : ": " + chain[i];
    }
    return out;
}

Response busy_refusal(const FailureAnswers& answers) {
    Response answer = answers.busy();
    answer.headers.set("Retry-After", std::string(retry_after_seconds));
    // Logged here, as a warning: the request tracing logs no error for it.
    answer.refused_at_bound = true;
    return answer;
}

Response error_page() {
    return templates::error_page(500, "Internal Server Error");
}

Response busy_page() {
    return templates::error_page(503, "The service is busy right now. Try again in a few seconds.");
}

Response error_text() {
    return Response::text(500, "Internal Server Error");
}

Response busy_text() {
    return Response::text(503, "Service Unavailable: the store is busy; try again in a few seconds");
}

}  // namespace

net::server::Layer failures(std::string_view target, FailureAnswers answers) {
    // One kind per family, as long as its routes.
    auto busy_log = std::make_shared<base::log::RateLimited>(target, busy_message);
    return [target, answers, busy_log](net::server::Request& request,
                                       const net::server::Handler& next) -> boost::asio::awaitable<Response> {
        std::optional<Response> answer;
        try {
            co_return co_await next(request);
        } catch (const std::exception& error) {
            // Under any context: a job's own steps wrap what the store threw.
            if (base::find_in_chain<db::StoreBusy>(error) != nullptr) {
                busy_log->warn({{"error", base::error_line(error)}});
                answer = busy_refusal(answers);
            } else if (const auto* failure = dynamic_cast<const Failure*>(&error)) {
                base::log::error(target, failure->what(), {{"error", cause_of(*failure)}});
                answer = answers.fault();
            } else {
                throw;  // not the writer's to answer: a refusal, memory running out, a bug
            }
        }
        co_return std::move(*answer);
    };
}

net::server::Layer page_failures(std::string_view target) {
    return failures(target, {.fault = error_page, .busy = busy_page});
}

net::server::Layer text_failures(std::string_view target) {
    return failures(target, {.fault = error_text, .busy = busy_text});
}

}  // namespace dorvane::web
