#include "dorvane/web/serve.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "dorvane/web/sweep.hpp"
#include "net/drain.hpp"
#include "net/server/server.hpp"

namespace dorvane::web {

boost::asio::awaitable<void> serve(net::Runtime& runtime, std::shared_ptr<const AppState> state,
                                   net::server::Router router, NextSignal next_signal, ServeOptions options) {
    const auto& config = state->config;
    net::server::ServerOptions server_options = options.server;
    server_options.background = [&runtime](std::move_only_function<void()> job) {
        runtime.post_blocking(std::move(job));
    };
    net::server::Server server([&runtime] { return runtime.executor(); }, std::move(router), server_options);
    base::with_context_lazy([&] { return fmt::format("binding HTTP listener on {}", config.bind_addr); },
                            [&] { server.listen(config.bind_addr); });
    sweep::SweepHandle sweep = sweep::spawn_sweep_task(state->db, std::chrono::seconds(3600));
    std::exception_ptr failure;
    try {
        base::log::info("dorvane::web", "serving MCP web service over HTTP",
                        {{"bind_addr", config.bind_addr}, {"public", config.public_base_url}});
        server.start();
        co_await next_signal();
        base::log::info("dorvane::web", "shutting down: draining open connections");
        // Named: g++ 12 mishandles a temporary argument of a co_await.
        const auto drain = [&server](std::chrono::milliseconds limit) { return server.shutdown(limit); };
        const auto end_work = [&options] {
            base::log::info("dorvane::web", "received a second shutdown signal; ending the work in progress");
            if (options.end_work) options.end_work();
        };
        auto second_signal = next_signal();
        co_await net::drain_unless_interrupted(drain, options.drain_limit, std::move(second_signal), end_work);
    } catch (...) {
        failure = std::current_exception();
    }
    sweep.abort();
    if (failure) {
        base::with_context("running HTTP server", [&] { std::rethrow_exception(failure); });
    }
}

}  // namespace dorvane::web
