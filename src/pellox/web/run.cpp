#include "pellox/web/run.hpp"

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "dorvane/db/migrate.hpp"
#include "dorvane/db/store.hpp"
#include "dorvane/web/app.hpp"
#include "dorvane/web/serve.hpp"
#include "mcp/http/sessions.hpp"
#include "net/interrupt.hpp"
#include "pellox/db.hpp"
#include "pellox/shutdown.hpp"
#include "pellox/web/instances.hpp"
#include "pellox/web/router.hpp"
#include "sys/files.hpp"
#include "sys/limits.hpp"

namespace pellox::web {
namespace {

// The variable's text; unset and non-UTF-8 values fail under the hint that
// keys are never made up here.
std::string key_text(const sys::Env& env, std::string_view name) {
    return base::with_context_lazy(
        [&] {
            return fmt::format(
                "{} is required and is not generated; mint one with `openssl rand -base64 32` and set it in the "
                "environment",
                name);
        },
        [&] {
            auto value = env(name);
            if (!value) throw base::Error("environment variable not found");
            if (!base::text::is_valid_utf8(*value)) throw base::Error("environment variable was not valid unicode");
            return std::move(*value);
        });
}

// A key that does not open what the store sealed would start a service in
// which every second factor and every tracker token fails to unseal.
boost::asio::awaitable<void> check_master_key(const dorvane::web::AppState& state) {
    auto samples = db::sealed_value_samples();  // named: g++ 12 mishandles a temporary argument of a co_await
    const bool opens = co_await dorvane::db::sealing_key_opens(state.db, state.crypto, std::move(samples));
    if (!opens) {
        throw base::Error(
            "PELLOX_MASTER_KEY is not the key this store's secrets were sealed with; start the service with the key "
            "it was first started with");
    }
}

#ifdef QORM_TEST_SEAMS
// Test builds only: QORM_TEST_CLOCK_FILE names a file holding the seconds the
// front's clock runs ahead (none or unreadable: 0), so that a test ends the
// second factor's pause by writing a number instead of waiting.
dorvane::web::Clock front_clock(const sys::Env& env) {
    auto file = env("QORM_TEST_CLOCK_FILE");
    if (!file) {
        return dorvane::db::now_unix;
    }
    return [path = std::move(*file)] {
        std::int64_t ahead = 0;
        try {
            const std::string text = sys::files::read_file(path);
            std::from_chars(text.data(), text.data() + text.size(), ahead);
        } catch (const std::exception&) {
            // no file yet: not ahead
        }
        return dorvane::db::now_unix() + ahead;
    };
}
#else
dorvane::web::Clock front_clock(const sys::Env&) { return dorvane::db::now_unix; }
#endif

}  // namespace

dorvane::crypto::Key load_master_key(const sys::Env& env) {
    return dorvane::crypto::decode_master_key("PELLOX_MASTER_KEY", key_text(env, "PELLOX_MASTER_KEY"));
}

dorvane::crypto::Key load_session_key(const sys::Env& env) {
    return dorvane::web::session::decode_session_key("PELLOX_SESSION_KEY", key_text(env, "PELLOX_SESSION_KEY"));
}

dorvane::crypto::Crypto load_crypto(const sys::Env& env) { return dorvane::crypto::Crypto(load_master_key(env)); }

dorvane::web::session::SessionSigner load_signer(const sys::Env& env) {
    return dorvane::web::session::SessionSigner(load_session_key(env));
}

namespace {

// What serving needs, built once the store is open.
struct Started {
    std::shared_ptr<const dorvane::web::AppState> state;
    std::shared_ptr<mcp::http::LocalSessionManager> sessions;
    net::server::Router router;
};

// Opens and migrates the store, builds the shared state, checks the master
// key and builds the router; the tracker engine keeps `idle_connections`,
// the MCP sessions `session_limits`. The store's connections give up
// waiting on a lock once `give_up` is stopped.
boost::asio::awaitable<Started> start_up(net::Runtime& runtime, dorvane::web::HttpConfig config,
                                         const config::HostedLimits& limits, mcp::http::SessionLimits session_limits,
                                         const dorvane::crypto::Key& master_key,
                                         const dorvane::crypto::Key& session_key, const sys::Env& env,
                                         std::size_t idle_connections, std::stop_token give_up) {
    // The service's own target, so that the default log shows it.
    dorvane::db::Pool pool = co_await dorvane::db::open_with(
        runtime, config.database_url, db::instance_migrations(),
        [](std::string_view message, base::log::Fields fields) { base::log::warn("pellox", message, fields); },
        std::move(give_up));
    // One account's calls hold at most half the body budget of their
    // trackers' replies: another account's always finds room.
    const auto instances =
        std::make_shared<YouTrackInstances>(runtime.io_executors(), private_upstreams_allowed(env), master_key, config,
                                            idle_connections, limits.max_body_memory / 2);
    std::unique_ptr<dorvane::web::AppState> app(new dorvane::web::AppState{
        std::move(pool), runtime.pools(), dorvane::crypto::Crypto(master_key),
        dorvane::web::session::SessionSigner(session_key),
        std::move(config), instances, front_clock(env)});
    app->registrations = std::make_shared<dorvane::web::RateLimit>(limits.registrations);
    std::shared_ptr<const dorvane::web::AppState> state = std::move(app);
    co_await check_master_key(*state);
    auto sessions = std::make_shared<mcp::http::LocalSessionManager>(session_limits);
    net::server::Router router = build_router(state, instances, sessions);
    co_return Started{std::move(state), std::move(sessions), std::move(router)};
}

// The next signal, which also tells the store's waits on another process's lock to give up.
boost::asio::awaitable<void> stop_at_signal(ShutdownSignal& shutdown, std::stop_source& stop) {
    co_await shutdown.wait();
    stop.request_stop();
}

}  // namespace

boost::asio::awaitable<void> run_http(net::Runtime& runtime, config::HttpOverrides overrides, sys::Env env,
                                      ShutdownSignal& shutdown) {
    dorvane::web::HttpConfig config = config::load_http_config(overrides, env);
    const config::HostedLimits limits = config::load_hosted_limits(overrides, env);
    for (const auto& setting : limits.ignored_settings) {
        base::log::warn("pellox",
                        "setting ignored: it is no longer used (client registrations are bounded per address, and the "
                        "store keeps a bounded number of clients that no account took into use)",
                        {{"setting", setting}});
    }
    const dorvane::crypto::Key master_key = load_master_key(env);
    const dorvane::crypto::Key session_key = load_session_key(env);
    // Raised before anything opens, and the bounds that keep the service
    // under it taken from it: the idle tracker connections, and the
    // connections when none is set.
    const std::uint64_t open_files = sys::limits::raise_open_files();
    const std::size_t loops = runtime.io_executors().size();
    const std::size_t max_connections =
        limits.max_connections.value_or(config::default_max_connections(open_files, loops));
    // What MCP streams and calls hold leaves room under the connection
    // bound for short requests: a health check, a sign-in, a call.
    const mcp::http::SessionLimits session_limits{.idle = limits.mcp_session_idle,
                                                  .per_owner = limits.mcp_sessions_per_account,
                                                  .streams_per_owner = limits.mcp_streams_per_account,
                                                  .calls_per_owner = limits.mcp_calls_per_account,
                                                  .held = config::held_connections(max_connections)};

    // A signal wins over the start-up: nothing is served, and that is success.
    std::stop_source stop;
    auto starting = start_up(runtime, std::move(config), limits, session_limits, master_key, session_key, env,
                             config::idle_tracker_connections(open_files), stop.get_token());
    auto signal = stop_at_signal(shutdown, stop);
    std::optional<Started> started = co_await net::unless_interrupted(std::move(starting), std::move(signal));
    // A signal may also have come just as the start-up ended: nothing is bound yet.
    if (!started || shutdown.received()) {
        base::log::info("pellox", "received shutdown signal during start-up; exiting");
        co_return;
    }

    // When the drain runs out, or at a second signal, the MCP sessions end:
    // their calls are cancelled and the requests waiting for them are
    // answered that their session ended.
    dorvane::web::ServeOptions options{.drain_limit = drain_limit,
                                       .end_work = [sessions = started->sessions] { sessions->close_all(); }};
    options.server.max_connections = max_connections;
    options.server.max_connections_per_address = config::connections_per_address(max_connections);
    options.server.max_body_memory = limits.max_body_memory;
    // From the first signal on, a store write that meets another process's
    // lock gives up at once instead of holding the stop up.
    const dorvane::web::NextSignal next_signal = [&shutdown, &stop] { return stop_at_signal(shutdown, stop); };
    co_await dorvane::web::serve(runtime, std::move(started->state), std::move(started->router), next_signal, options);
}

}  // namespace pellox::web
