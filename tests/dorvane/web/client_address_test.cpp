// Which address the front's per-address bounds charge a request to.

#include "dorvane/web/client_address.hpp"

#include <gtest/gtest.h>

namespace {

// A table entry has to parse, because same() counts two empty values as equal and so cannot tell a
// missing answer from a mistyped expectation.
std::optional<net::IpAddress> ip(const char* text) { return net::parse_ip_address(text); }

// Once has_value() agrees on both sides, an engaged a means that b is engaged too, so b can be
// dereferenced without a check of its own.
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
        // A loopback hop is one of ours: the address before it.
        {"127.0.0.1", {"203.0.113.5, 127.0.0.1"}, "203.0.113.5"},
        // Every hop ours: the farthest.
        {"127.0.0.1", {"127.0.0.2, ::1"}, "127.0.0.2"},
    };
    for (const auto& c : cases) {
        net::server::Request request;
        request.peer = ip(c.peer);
        // Fields go in by table order, which matters because the entries are read from the end.
        for (const char* field : c.forwarded_for) request.headers.add("X-Forwarded-For", field);
        EXPECT_TRUE(same(dorvane::web::client_address(request, dorvane::web::loopback_proxies()), ip(c.expected)))
            << c.peer;
    }
    // A default request has no peer, and the result is then empty rather than some fallback
    // address.
    EXPECT_FALSE(dorvane::web::client_address(net::server::Request{}, dorvane::web::loopback_proxies()));
}

TEST(ClientAddress, ProxiesAreTrustedByAddressAndBlock) {
    const dorvane::web::TrustedProxies trusted = {*net::parse_ip_block("10.1.0.0/16"),
                                                  *net::parse_ip_block("fd00:ab::/32"),
                                                  *net::parse_ip_block("192.0.2.9")};
    const struct {
        const char* peer;
        const char* forwarded_for;
        const char* expected;
    } cases[] = {
        {"10.1.200.3", "203.0.113.5", "203.0.113.5"},
        {"::ffff:10.1.0.1", "203.0.113.5", "203.0.113.5"},
        {"10.2.0.1", "203.0.113.5", "10.2.0.1"},
        // Loopback is trusted only when named.
        {"127.0.0.1", "203.0.113.5", "127.0.0.1"},
        {"fd00:ab:1::2", "2001:db8::1", "2001:db8::1"},
        {"fd00:ac::2", "2001:db8::1", "fd00:ac::2"},
        {"192.0.2.9", "203.0.113.5, 10.1.9.9", "203.0.113.5"},
        {"192.0.2.10", "203.0.113.5", "192.0.2.10"},
    };
    for (const auto& c : cases) {
        net::server::Request request;
        request.peer = ip(c.peer);
        request.headers.add("X-Forwarded-For", c.forwarded_for);
        EXPECT_TRUE(same(dorvane::web::client_address(request, trusted), ip(c.expected))) << c.peer;
    }
}

// The key a client is stored under: what the registration bound counts as
// one address.
TEST(ClientAddress, AKeyIsAnIpv4AddressOrAnIpv6Slash64) {
    // An IPv6 key keeps the first four groups, so 2001:db8:1:2::1 and
    // 2001:db8:1:2:ffff:ffff:ffff:ffff count as one client. An IPv4-mapped address shares the key
    // of its plain IPv4 form, and loopback ::1 gets no special treatment.
    const std::pair<const char*, const char*> cases[] = {
        {"198.51.100.7", "198.51.100.7"},
        {"::ffff:198.51.100.7", "198.51.100.7"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8::", "2001:db8::/64"},
        {"::1", "::/64"},
    };
    for (const auto& [address, key] : cases) EXPECT_EQ(dorvane::web::address_key(ip(address)), key) << address;
    // Requests without an address all share the empty key.
    EXPECT_EQ(dorvane::web::address_key(std::nullopt), "");
}

}  // namespace
