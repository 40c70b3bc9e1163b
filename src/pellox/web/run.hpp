#pragma once
// The hosted service's start-up: settings, keys, store, shared state and
// router, then serving until the shutdown signal.

#include <boost/asio/awaitable.hpp>

#include "dorvane/crypto.hpp"
#include "dorvane/web/session.hpp"
#include "net/runtime.hpp"
#include "pellox/http_config.hpp"
#include "sys/env.hpp"

namespace pellox {
class ShutdownSignal;
}

namespace pellox::web {

/// The sealing key from PELLOX_MASTER_KEY.
dorvane::crypto::Key load_master_key(const sys::Env& env);
/// The session key from PELLOX_SESSION_KEY.
dorvane::crypto::Key load_session_key(const sys::Env& env);

/// The sealer of stored secrets (PELLOX_MASTER_KEY).
dorvane::crypto::Crypto load_crypto(const sys::Env& env);
/// The browser-session signer (PELLOX_SESSION_KEY).
dorvane::web::session::SessionSigner load_signer(const sys::Env& env);

/// Reads the settings and both keys before touching the store, opens and
/// migrates it, checks that the master key opens what it holds sealed,
/// builds the state and the router, and serves until a `shutdown` signal,
/// draining until a second one at most; the first failure comes back with
/// its context. A signal during the start-up (waits on the store's lock
/// included) ends it without serving, and that is success.
boost::asio::awaitable<void> run_http(net::Runtime& runtime, config::HttpOverrides overrides, sys::Env env,
                                      ShutdownSignal& shutdown);

}  // namespace pellox::web
