// Which address the front's per-address bounds charge a request to.

#include "dorvane/web/client_address.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

std::optional<net::IpAddress> ip(const char* text) {
    net::IpAddress address;
    if (inet_pton(AF_INET, text, address.bytes.data()) == 1) {
        address.family = AF_INET;
    } else if (inet_pton(AF_INET6, text, address.bytes.data()) == 1) {
        address.family = AF_INET6;
    } else {
        return std::nullopt;
    }
    return address;
}

bool same(const std::optional<net::IpAddress>& a, const std::optional<net::IpAddress>& b) {
    return a.has_value() == b.has_value() && (!a || (a->family == b->family && a->bytes == b->bytes));
}

TEST(ClientAddress, TheProxyOnThisHostNamesTheClientInItsLastForwardedEntry) {
    const struct {
        const char* peer;
        std::vector<const char*> forwarded_for;
        const char* expected;
    } cases[] = {
        {"198.51.100.1", {}, "198.51.100.1"},
        // Anyone else's X-Forwarded-For is their own word.
        {"198.51.100.1", {"203.0.113.5"}, "198.51.100.1"},
        {"2001:db8::1", {"203.0.113.5"}, "2001:db8::1"},
        {"127.0.0.1", {}, "127.0.0.1"},
        {"127.0.0.1", {"203.0.113.5"}, "203.0.113.5"},
        {"127.0.9.1", {" 203.0.113.5 "}, "203.0.113.5"},
        {"::1", {"2001:db8::7"}, "2001:db8::7"},
        {"::ffff:127.0.0.1", {"203.0.113.5"}, "203.0.113.5"},
        {"127.0.0.1", {"192.0.2.1, 203.0.113.5"}, "203.0.113.5"},
        {"127.0.0.1", {"192.0.2.1", "192.0.2.2,203.0.113.6"}, "203.0.113.6"},
        // What the proxy wrote is not an address: the proxy's own.
        {"127.0.0.1", {"203.0.113.5, unknown"}, "127.0.0.1"},
        {"127.0.0.1", {"[2001:db8::1]:443"}, "127.0.0.1"},
        {"127.0.0.1", {"203.0.113.5,"}, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        net::server::Request request;
        request.peer = ip(c.peer);
        for (const char* field : c.forwarded_for) request.headers.add("X-Forwarded-For", field);
        EXPECT_TRUE(same(dorvane::web::client_address(request), ip(c.expected))) << c.peer;
    }
    EXPECT_FALSE(dorvane::web::client_address(net::server::Request{}));
}

}  // namespace
