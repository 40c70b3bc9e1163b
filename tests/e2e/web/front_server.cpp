// The hosted front for the browser suite: a store in the given folder, fixed
// test keys, no upstream connections, listening on 127.0.0.1 at a free port.
// Prints "port N" once listening; serves until standard input closes.

#include "dorvane/db/migrate.hpp"
#include "dorvane/web/app.hpp"

#include "net/runtime.hpp"
#include "net/server/server.hpp"
#include "dorvane/web/no_upstream.hpp"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

dorvane::crypto::Key fixed_key(std::uint8_t fill) {
    dorvane::crypto::Key key{};
    key.fill(fill);
    return key;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: front_test_server DATA_FOLDER\n";
        return 2;
    }
    net::Runtime runtime({.io_threads = 2, .blocking_threads = 2});
    const std::string url = std::string("sqlite://") + argv[1] + "/front.db";
    auto pool = runtime.run(dorvane::db::open_with(runtime, url, {}));
    std::shared_ptr<const dorvane::web::AppState> state(new dorvane::web::AppState{
        pool, runtime.pools(), dorvane::crypto::Crypto(fixed_key(1)), dorvane::web::session::SessionSigner(fixed_key(2)),
        dorvane::web::HttpConfig::make("127.0.0.1:0", url, "http://127.0.0.1", "admin@example.test"),
        std::make_shared<testing_front::NoUpstream>("not connected")});
    auto server = std::make_unique<net::server::Server>(
        runtime.executor(), dorvane::web::build_router(state, net::server::Router{}, net::server::Router{}));
    server->listen("127.0.0.1:0");
    server->start();
    std::cout << "port " << server->port() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    runtime.run(server->shutdown());
    server.reset();
    return 0;
}
