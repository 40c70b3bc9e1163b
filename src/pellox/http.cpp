#include "pellox/http.hpp"

#include <boost/asio/this_coro.hpp>

#include "pellox/shutdown.hpp"
#include "pellox/web/run.hpp"

namespace pellox {

boost::asio::awaitable<void> serve_http(net::Runtime& runtime, config::HttpOverrides overrides, sys::Env env) {
    // Listened for before the start-up (the store's migrations may wait on
    // its lock), so that a signal during it ends the service with 0 too.
    const auto executor = co_await boost::asio::this_coro::executor;
    ShutdownSignal shutdown(executor);
    co_await web::run_http(runtime, std::move(overrides), std::move(env), shutdown);
}

}  // namespace pellox
