#pragma once
// The hosted service's state on a temporary store that carries the instance
// table, with the instance directory over a real HTTP engine, and a fake
// tracker on 127.0.0.1. Private upstreams are allowed, as the operator's
// setting says, unless a test asks otherwise: the fake tracker is one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dorvane/crypto.hpp"
#include "dorvane/db/store.hpp"
#include "dorvane/web/app.hpp"
#include "net/http_client.hpp"
#include "pellox/db.hpp"
#include "pellox/web/instances.hpp"
#include "support/fake_tracker.hpp"
#include "sys/env.hpp"
#include "../dorvane/store_fixture.hpp"

namespace testing_hosted {

/// The sealing key of the fixture's state.
inline dorvane::crypto::Key master_key() {
    dorvane::crypto::Key key{};
    key.fill(7);
    return key;
}

struct Hosted {
    testing_store::Store store;
    support::FakeTracker tracker;
    std::shared_ptr<const pellox::web::YouTrackInstances> instances;
    std::shared_ptr<const dorvane::web::AppState> state;

    /// `hashing`: the front's hashing pool, the runtime's when none.
    explicit Hosted(std::string public_base = "https://front.test/", bool allow_private = true,
                    std::optional<net::WorkPool> hashing = std::nullopt) {
        const sys::Env env = [allow_private](std::string_view name) -> std::optional<std::string> {
            if (allow_private && name == pellox::web::allow_private_upstreams_variable) return "1";
            return std::nullopt;
        };
        store.pool = store.open(store.url(), pellox::db::instance_migrations());
        auto config = dorvane::web::HttpConfig::make("127.0.0.1:0", store.url(), std::move(public_base), std::nullopt);
        auto directory = std::make_shared<pellox::web::YouTrackInstances>(
            store.runtime.io_executors(), pellox::web::private_upstreams_allowed(env), master_key(), config);
        instances = directory;
        net::Pools pools = store.runtime.pools();
        if (hashing) pools.hashing = *hashing;
        state.reset(new dorvane::web::AppState{*store.pool, pools, dorvane::crypto::Crypto(master_key()),
                                               dorvane::web::session::SessionSigner(dorvane::crypto::Key{}),
                                               std::move(config), std::move(directory)});
    }

    std::int64_t account(const std::string& email) {
        return store.run(dorvane::db::create_account(*store.pool, email, "hash", false)).id;
    }

    /// Stores an instance row whose token blob is `token_enc` as given.
    void store_row(std::int64_t account_id, std::string base_url, dorvane::db::Bytes token_enc) {
        store.run(pellox::db::upsert_youtrack_instance(*store.pool, account_id, std::move(base_url),
                                                       std::move(token_enc), std::nullopt));
    }

    dorvane::db::Bytes seal(std::string_view token) const {
        return state->crypto.encrypt(std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
    }
};

}  // namespace testing_hosted
