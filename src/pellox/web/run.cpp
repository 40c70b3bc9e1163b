#include "pellox/web/run.hpp"

#include <memory>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "dorvane/db/migrate.hpp"
#include "dorvane/web/app.hpp"
#include "dorvane/web/serve.hpp"
#include "mcp/http/sessions.hpp"
#include "pellox/db.hpp"
#include "pellox/shutdown.hpp"
#include "pellox/web/instances.hpp"
#include "pellox/web/router.hpp"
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

boost::asio::awaitable<void> run_http(net::Runtime& runtime, config::HttpOverrides overrides, sys::Env env,
                                      boost::asio::awaitable<void> shutdown) {
    dorvane::web::HttpConfig config = config::load_http_config(overrides, env);
    const config::HostedLimits limits = config::load_hosted_limits(overrides, env);
    const dorvane::crypto::Key master_key = load_master_key(env);
    const dorvane::crypto::Key session_key = load_session_key(env);
    dorvane::db::Pool pool = co_await dorvane::db::open_with(runtime, config.database_url, db::instance_migrations());
    std::shared_ptr<const dorvane::web::AppState> state(new dorvane::web::AppState{
        std::move(pool), dorvane::crypto::Crypto(master_key), dorvane::web::session::SessionSigner(session_key),
        std::move(config), std::make_shared<YouTrackInstances>(runtime.io_executors(), private_upstreams_allowed())});
    auto sessions = std::make_shared<mcp::http::LocalSessionManager>(
        mcp::http::SessionLimits{limits.mcp_session_idle, limits.mcp_sessions_per_account});
    net::server::Router router = build_router(state, sessions);

    dorvane::web::ServeOptions options{.drain_limit = drain_limit};
    const std::uint64_t open_files = sys::limits::raise_open_files();
    options.server.max_connections = limits.max_connections.value_or(config::default_max_connections(open_files));
    co_await dorvane::web::serve(runtime, std::move(state), std::move(router), std::move(shutdown), options);
}

}  // namespace pellox::web
