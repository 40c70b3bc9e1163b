#pragma once
// The whole front on a temporary store, listening on 127.0.0.1 at a free
// port, with zero keys and no upstream connections.

#include <memory>
#include <optional>
#include <string>

#include "dorvane/web/app.hpp"
#include "net/server/server.hpp"
#include "../store_fixture.hpp"
#include "no_upstream.hpp"

namespace testing_front {

struct FrontServer {
    testing_store::Store store;
    std::shared_ptr<const dorvane::web::AppState> state;
    std::unique_ptr<net::server::Server> server;

    FrontServer(std::string public_base, std::optional<std::string> admin_email) {
        state.reset(new dorvane::web::AppState{
            *store.pool, dorvane::crypto::Crypto(dorvane::crypto::Key{}),
            dorvane::web::session::SessionSigner(dorvane::crypto::Key{}),
            dorvane::web::HttpConfig::make("127.0.0.1:0", store.url(), std::move(public_base), std::move(admin_email)),
            std::make_shared<NoUpstream>()});
        server = std::make_unique<net::server::Server>(
            store.runtime.executor(), dorvane::web::build_router(state, net::server::Router{}, net::server::Router{}));
        server->listen("127.0.0.1:0");
        server->start();
    }
    ~FrontServer() { server.reset(); }
};

}  // namespace testing_front
