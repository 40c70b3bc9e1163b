#include "dorvane/web/serve.hpp"

#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "dorvane/web/sweep.hpp"
#include "net/interrupt.hpp"
#include "net/server/server.hpp"

namespace dorvane::web {
namespace {

// How long the answers of the work ended at the drain's end have to be
// written before their connections are closed: they are ready at once.
constexpr std::chrono::seconds answer_time{1};

}  // namespace

boost::asio::awaitable<void> serve(net::Runtime& runtime, std::shared_ptr<const AppState> state,
                                   net::server::Router router, NextSignal next_signal, ServeOptions options) {
    const auto& config = state->config;
    net::server::ServerOptions server_options = options.server;
    server_options.messages = state->pools.messages;
    // A proxy's connections carry many clients: none counts against one address's share.
    server_options.shared_peers = config.trusted_proxies;
    net::server::Server server([&runtime] { return runtime.executor(); }, std::move(router), server_options);
    base::with_context_lazy([&] { return fmt::format("binding HTTP listener on {}", config.bind_addr); },
                            [&] { server.listen(config.bind_addr); });
    // Every thread the service will use is made now, while memory is there.
    state->pools.start();
    sweep::SweepHandle sweep = sweep::spawn_sweep_task(state->db, std::chrono::seconds(3600));
    std::exception_ptr failure;
    try {
        base::log::info("dorvane::web", "serving MCP web service over HTTP",
                        {{"bind_addr", config.bind_addr}, {"public", config.public_base_url}});
        server.start();
        co_await next_signal();
        base::log::info("dorvane::web", "shutting down: draining open connections");
        // A sweep under way ends after its current step: the drain's
        // requests write between its steps, and the stop waits for none.
        sweep.abort();
        // Whether the drain runs out or a second signal cuts it short, the
        // work in progress is ended the same way: its requests are answered,
        // and what is still open a moment later is closed.
        const auto wind_down = [&options](std::string_view why) {
            const auto end_work = [&options, why] {
                base::log::info("dorvane::web", why);
                if (options.end_work) options.end_work();
            };
            return net::server::WindDown{.end_work = end_work, .grace = answer_time};
        };
        // Named: g++ 12 mishandles a temporary argument of a co_await.
        auto ran_out =
            wind_down("the drain ran out; ending the MCP sessions so that their calls still running are answered");
        auto draining = server.shutdown(options.drain_limit, std::move(ran_out));
        auto second_signal = next_signal();
        if (!co_await net::unless_interrupted(std::move(draining), std::move(second_signal))) {
            auto cut_short = wind_down("received a second shutdown signal; ending the work in progress");
            co_await server.shutdown(std::chrono::milliseconds::zero(), std::move(cut_short));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    sweep.abort();
    if (failure) {
        base::with_context("running HTTP server", [&] { std::rethrow_exception(failure); });
    }
}

}  // namespace dorvane::web
