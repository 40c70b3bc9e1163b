#pragma once
// The whole front on a temporary store, listening on 127.0.0.1 at a free
// port, with zero keys and by default no upstream connections; and the requests that
// the front's tests send it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dorvane/web/accounts.hpp"
#include "dorvane/web/app.hpp"
#include "net/server/server.hpp"
#include "support/raw_http.hpp"
#include "../store_fixture.hpp"
#include "no_upstream.hpp"

namespace testing_front {

struct FrontServer {
    testing_store::Store store;
    /// The front's clock (the second factor's pause): the real time at the
    /// start, then only what a test sets.
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(dorvane::db::now_unix());
    /// The registration bounds' clock, in seconds: only what a test moves it by.
    std::shared_ptr<std::atomic<std::int64_t>> steady = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<const dorvane::web::AppState> state;
    std::unique_ptr<net::server::Server> server;

    /// `hashing`: the front's hashing pool, the runtime's when none;
    /// `adjust` changes the state before the front starts.
    FrontServer(std::string public_base, std::optional<std::string> admin_email,
                std::shared_ptr<dorvane::web::UpstreamDirectory> upstream = std::make_shared<NoUpstream>(),
                dorvane::web::RateLimit::Settings registrations = {},
                std::optional<net::WorkPool> hashing = std::nullopt,
                const std::function<void(dorvane::web::AppState&)>& adjust = {}) {
        net::Pools pools = store.runtime.pools();
        if (hashing) pools.hashing = *hashing;
        std::unique_ptr<dorvane::web::AppState> app(new dorvane::web::AppState{
            *store.pool, pools, dorvane::crypto::Crypto(dorvane::crypto::Key{}),
            dorvane::web::session::SessionSigner(dorvane::crypto::Key{}),
            dorvane::web::HttpConfig::make("127.0.0.1:0", store.url(), std::move(public_base), std::move(admin_email)),
            std::move(upstream), [now = now] { return now->load(); }});
        app->registrations = std::make_shared<dorvane::web::RateLimit>(registrations, [steady = steady] {
            return std::chrono::steady_clock::time_point(std::chrono::seconds(steady->load()));
        });
        if (adjust) adjust(*app);
        state = std::move(app);
        server = std::make_unique<net::server::Server>(
            store.runtime.executor(), dorvane::web::build_router(state, net::server::Router{}, net::server::Router{}));
        server->listen("127.0.0.1:0");
        server->start();
    }
    ~FrontServer() { server.reset(); }

    /// A form POST, with the session cookie when one is given.
    support::RawReply post(std::string_view path, std::string_view body, std::string_view cookie = "",
                           std::string_view extra = "") {
        std::string headers = "Content-Type: application/x-www-form-urlencoded\r\n";
        if (!cookie.empty()) headers += "Cookie: dorvane_session=" + std::string(cookie) + "\r\n";
        headers += extra;
        return support::raw_exchange(server->port(), support::raw_request("POST", path, headers, body));
    }
    support::RawReply get(std::string_view path, std::string_view cookie = "") {
        const std::string headers = cookie.empty() ? "" : "Cookie: dorvane_session=" + std::string(cookie) + "\r\n";
        return support::raw_exchange(server->port(), support::raw_request("GET", path, headers));
    }
    /// The cookie of a browser signed in now to `account_id` at `epoch`.
    std::string signed_in(std::int64_t account_id, std::int64_t epoch = 0) const {
        return dorvane::web::accounts::signed_in_session(account_id, epoch).seal(state->signer);
    }
};

/// The session cookie value a reply sets.
inline std::string cookie_of(const support::RawReply& reply) {
    const std::string set = reply.header("Set-Cookie");
    const auto eq = set.find('=');
    return set.substr(eq + 1, set.find(';') - eq - 1);
}

}  // namespace testing_front
