/*
 * Builds layers, each a coroutine that takes a request and the next handler, acts before or after
 * awaiting that handler, and returns its response. The limit layers only write settings into the
 * request on the way in, for whatever reads the body later. The CORS layer may answer without
 * calling the next handler, and otherwise edits the response on the way out. The tracing layer
 * wraps the inner call in a span and a timer, so its latency covers the layers and handler inside
 * it.
 */
#include "net/server/layers.hpp"

#include "base/log.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

namespace asio = boost::asio;

namespace net::server {
namespace {

// The comma goes in front of an item once there is text before it: "GET" and "POST" give
// "GET,POST", and an empty list gives an empty string.
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += out.empty() ? item : "," + item;
    }
    return out;
}

}  // namespace

Layer cors(CorsOptions options) {
    // Joined once, when the layer is made. The coroutine reads these captures from the closure, so
    // the layer must outlive the calls it has running.
    return [methods = join(options.methods), headers = join(options.headers)](
               Request& request, const Handler& next) -> asio::awaitable<Response> {
        if (request.method == "OPTIONS" && request.headers.first("Access-Control-Request-Method")) {
            Response preflight = Response::empty(200);
            preflight.headers.add("Access-Control-Allow-Origin", "*");
            preflight.headers.add("Access-Control-Allow-Methods", methods);
            preflight.headers.add("Access-Control-Allow-Headers", headers);
            preflight.headers.add("Vary", "origin, access-control-request-method, access-control-request-headers");
            co_return preflight;
        }
        Response response = co_await next(request);
        // Replaces a value the inner handler set, since add() would leave two such fields in the
        // answer.
        response.headers.set("Access-Control-Allow-Origin", "*");
        co_return response;
    };
}

Layer body_limit(std::size_t bytes, BodyRefusal refusal) {
    std::shared_ptr<const BodyRefusal> answer;
    // Shared by the requests passing through rather than copied for each; it stays null without a
    // refusal.
    if (refusal) answer = std::make_shared<const BodyRefusal>(std::move(refusal));
    return [bytes, answer](Request& request, const Handler& next) -> asio::awaitable<Response> {
        // Written before the inner call, so an inner layer of the same kind runs later and
        // overwrites it.
        request.body_limit = bytes;
        request.body_refusal = answer;
        co_return co_await next(request);
    };
}

Layer body_time_limit(std::chrono::milliseconds limit) {
    return [limit](Request& request, const Handler& next) -> asio::awaitable<Response> {
        request.body_time_limit = limit;
        co_return co_await next(request);
    };
}

Layer trace_http() {
    namespace log = base::log;
    return [](Request& request, const Handler& next) -> asio::awaitable<Response> {
        const auto span = log::span(log::Level::debug, http_log_target, "request",
                                    {{"method", request.method}, {"uri", request.target}});
        {
            // Entered only for this block: the guard must not live across the co_await below,
            // where the thread may run other work.
            const auto entered = span.enter();
            log::debug(http_log_target, "started processing request");
        }
        const auto start = std::chrono::steady_clock::now();
        Response response = co_await next(request);
        const auto latency = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        const auto entered = span.enter();
        // A 503 with refused_at_bound set is logged at debug level, a 500 without it as an error.
        if (response.status >= 500 && !response.refused_at_bound) {
            log::error(http_log_target, "response failed",
                       {{"classification", "Status code: " + std::to_string(response.status)},
                        {"latency", std::to_string(latency) + " ms"}});
        } else {
            log::debug(http_log_target, "finished processing request",
                       {{"latency", std::to_string(latency) + " ms"}, {"status", response.status}});
        }
        co_return response;
    };
}

}  // namespace net::server
