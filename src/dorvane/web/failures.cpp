#include "dorvane/web/failures.hpp"

#include "dorvane/web/templates.hpp"

#include "base/log.hpp"

#include <exception>
#include <new>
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

// The chain below the step, as one line.
std::string cause_of(const Failure& failure) {
    const auto chain = base::error_chain(failure);
    std::string out;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        out += out.empty() ? chain[i] : ": " + chain[i];
    }
    return out;
}

net::server::Layer failures(std::string_view target, Response (*answer)()) {
    return [target, answer](net::server::Request& request,
                            const net::server::Handler& next) -> boost::asio::awaitable<Response> {
        try {
            co_return co_await next(request);
        } catch (const Failure& failure) {
            base::log::error(target, failure.what(), {{"error", cause_of(failure)}});
        }
        co_return answer();
    };
}

Response error_page() {
    return templates::error_page(500, "Internal Server Error");
}

Response error_text() {
    return Response::text(500, "Internal Server Error");
}

}  // namespace

net::server::Layer page_failures(std::string_view target) {
    return failures(target, error_page);
}

net::server::Layer text_failures(std::string_view target) {
    return failures(target, error_text);
}

}  // namespace dorvane::web
