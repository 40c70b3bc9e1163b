#include "dorvane/web/serve.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "dorvane/web/sweep.hpp"
#include "net/server/server.hpp"

namespace dorvane::web {

boost::asio::awaitable<void> serve(net::Runtime& runtime, std::shared_ptr<const AppState> state,
                                   net::server::Router router, boost::asio::awaitable<void> shutdown,
                                   ServeOptions options) {
    const auto& config = state->config;
    net::server::Server server([&runtime] { return runtime.executor(); }, std::move(router), options.server);
    base::with_context_lazy([&] { return fmt::format("binding HTTP listener on {}", config.bind_addr); },
                            [&] { server.listen(config.bind_addr); });
    sweep::SweepHandle sweep = sweep::spawn_sweep_task(state->db, std::chrono::seconds(3600));
    std::exception_ptr failure;
    try {
        base::log::info("dorvane::web", "serving MCP web service over HTTP",
                        {{"bind_addr", config.bind_addr}, {"public", config.public_base_url}});
        server.start();
        co_await std::move(shutdown);
        base::log::info("dorvane::web", "shutting down: draining open connections");
        co_await server.shutdown(options.drain_limit);
    } catch (...) {
        failure = std::current_exception();
    }
    sweep.abort();
    if (failure) {
        base::with_context("running HTTP server", [&] { std::rethrow_exception(failure); });
    }
}

}  // namespace dorvane::web
