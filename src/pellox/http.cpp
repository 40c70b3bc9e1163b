#include "pellox/http.hpp"

#include "pellox/shutdown.hpp"
#include "pellox/web/run.hpp"

namespace pellox {

boost::asio::awaitable<void> serve_http(net::Runtime& runtime, config::HttpOverrides overrides, sys::Env env) {
    co_await web::run_http(runtime, std::move(overrides), std::move(env), shutdown_signal());
}

}  // namespace pellox
