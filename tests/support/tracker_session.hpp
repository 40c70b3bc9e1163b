#pragma once
// A fake tracker with a tracker client bound to it and a runtime to drive
// coroutines: the fixture of REST, command and tool tests.

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/secret.hpp"
#include "net/http_client.hpp"
#include "net/runtime.hpp"
#include "quarnet/client.hpp"
#include "support/fake_tracker.hpp"

namespace support {

inline constexpr const char* kTestToken = "perm:test-token";

class TrackerSession {
public:
    explicit TrackerSession(quarnet::client::ClientOptions options = {})
        : client_(quarnet::client::Client::create(net::HttpEngine(runtime_.executor()), tracker.base_url(),
                                                  base::Secret(kTestToken), std::move(options))) {}

    /// Runs `operation` to completion on the session's runtime; its exception comes out as is.
    template <class T>
    T run(boost::asio::awaitable<T> operation) {
        return runtime_.run(std::move(operation));
    }

    const quarnet::client::Client& client() const { return *client_; }
    net::Runtime& runtime() { return runtime_; }

private:
    // Declared first so that it is destroyed last, after everything bound to it.
    net::Runtime runtime_;

public:
    FakeTracker tracker;

private:
    std::optional<quarnet::client::Client> client_;
};

}  // namespace support
