/*
 * Pins how addresses are classified, matched against blocks and grouped by client, with tables of
 * literal addresses and the answer expected for each. Internal addresses go through a socket
 * address filled by the helper internal, while blocks and client keys go through the library's own
 * text parsers. The tables favour the edges of ranges and the IPv6 forms that carry an IPv4
 * address, where a wrong mask or a missed form would show. Nothing here opens a socket.
 */
#include "net/peer_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Picks the family by the presence of a colon, then fills a zeroed sockaddr_storage, which is
// large and aligned enough for either kind. Text that inet_pton refuses fails the test, but the
// check still goes on with the zero address, because an ASSERT cannot be used in a function that
// returns a value.
bool internal(const std::string& text) {
    sockaddr_storage storage{};
    if (text.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr), 1) << text;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &v4->sin_addr), 1) << text;
    }
    return net::is_internal_address(*reinterpret_cast<const sockaddr*>(&storage));
}

TEST(PeerAddress, InternalAddressesAndTheirNeighbours) {
    // Only classified, never connected to.
    const struct {
        const char* address;
        bool internal;
    } cases[] = {
        // IPv4: each refused range at both ends, and the addresses just outside.
        {"0.0.0.0", true},          {"0.255.255.255", true},     {"1.0.0.0", false},
        {"9.255.255.255", false},   {"10.0.0.0", true},          {"10.255.255.255", true},    {"11.0.0.1", false},
        {"100.63.255.255", false},  {"100.64.0.0", true},        {"100.127.255.255", true},   {"100.128.0.0", false},
        {"126.255.255.255", false}, {"127.0.0.1", true},         {"127.255.255.254", true},   {"128.0.0.0", false},
        {"169.253.255.255", false}, {"169.254.169.254", true},   {"169.255.0.0", false},
        {"172.15.255.255", false},  {"172.16.0.1", true},        {"172.31.255.255", true},    {"172.32.0.0", false},
        {"191.255.255.255", false}, {"192.0.0.0", true},         {"192.0.0.255", true},       {"192.0.1.0", false},
        {"192.0.2.0", true},        {"192.0.2.255", true},       {"192.0.3.0", false},
        {"192.167.255.255", false}, {"192.168.1.1", true},       {"192.169.0.1", false},
        {"198.17.255.255", false},  {"198.18.0.0", true},        {"198.19.255.255", true},    {"198.20.0.0", false},
        {"198.51.99.255", false},   {"198.51.100.0", true},      {"198.51.100.255", true},    {"198.51.101.0", false},
        {"203.0.112.255", false},   {"203.0.113.0", true},       {"203.0.113.255", true},     {"203.0.114.0", false},
        {"223.255.255.255", false}, {"224.0.0.1", true},         {"239.255.255.255", true},   {"240.0.0.1", true},
        {"255.255.255.255", true},  {"8.8.8.8", false},          {"1.1.1.1", false},
        // IPv6 ranges of their own.
        {"::", true},               {"::1", true},               {"2606:4700::1111", false},
        {"100::", true},            {"100::ffff:ffff:ffff:ffff", true}, {"100:0:0:1::", false},
        {"2001:db8::1", true},      {"2001:db8:ffff::1", true},  {"2001:db9::1", false},
        {"3fff::1", true},          {"3fff:fff::1", true},       {"3fff:1000::1", false},
        {"fc00::1", true},          {"fdff::1", true},           {"fe00::1", false},
        {"fe80::1", true},          {"febf::1", true},           {"fec0::1", true},           {"feff::1", true},
        {"ff02::1", true},          {"ff0e::1", true},
        {"64:ff9b:1::", true},      {"64:ff9b:1:ffff::808:808", true}, {"64:ff9b:2::808:808", false},
        // IPv6 carrying an IPv4 address: judged by the IPv4 address.
        {"::ffff:127.0.0.1", true}, {"::ffff:10.0.0.1", true},   {"::ffff:8.8.8.8", false},
        {"::ffff:0:100.64.0.1", true}, {"::ffff:0:8.8.8.8", false},
        {"::2", true},              {"::127.0.0.1", true},       {"::192.168.0.1", true},     {"::8.8.8.8", false},
        {"64:ff9b::127.0.0.1", true}, {"64:ff9b::169.254.169.254", true}, {"64:ff9b::8.8.8.8", false},
        {"64:ff9b:0:1::8.8.8.8", false},
        {"2002:7f00:1::", true},    {"2002:a9fe:a9fe::1", true}, {"2002:c000:0201::", true},  {"2002:808:808::1", false},
        // Teredo: server 65.54.227.120, client 8.8.8.8 (stored inverted as f7f7:f7f7).
        {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", false},
        {"2001:0:4136:e378:8000:63bf:80ff:fffe", true},  // client 127.0.0.1
        {"2001:0:a00:1:8000:63bf:f7f7:f7f7", true},     // server 10.0.0.1
        {"2001:1::1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(internal(c.address), c.internal) << c.address;
    }
    // A family other than IPv4 and IPv6 is not internal, so a caller cannot take false to mean a
    // public IP address.
    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_FALSE(net::is_internal_address(other));
}

}  // namespace

namespace {

TEST(PeerAddress, BlocksAsWrittenAndTheAddressesInThem) {
    const struct {
        const char* block;
        // An IPv4 address and its ::ffff: form are the same address here, so both fall in an IPv4
        // block.
        std::vector<const char*> inside;
        std::vector<const char*> outside;
    } cases[] = {
        {"10.0.0.0/8", {"10.0.0.0", "10.255.255.255", "::ffff:10.1.2.3"}, {"11.0.0.0", "9.255.255.255", "::a00:1"}},
        // Bits past the prefix are dropped; an address alone is a block of itself.
        {"192.168.1.7/16", {"192.168.0.1", "192.168.255.255"}, {"192.169.0.0"}},
        {"192.0.2.9", {"192.0.2.9", "::ffff:192.0.2.9"}, {"192.0.2.8", "192.0.2.10"}},
        {"0.0.0.0/0", {"1.2.3.4", "255.255.255.255"}, {"2001:db8::1"}},
        {"fd00::/8", {"fd00::1", "fdff:ffff::1"}, {"fc00::1", "fe00::1", "10.0.0.1"}},
        {"2001:db8:1::/48", {"2001:db8:1:ffff::1"}, {"2001:db8:2::1"}},
        {"::1", {"::1"}, {"::2", "127.0.0.1"}},
        // Written in the mapped range: the IPv4 addresses it holds.
        {"::ffff:10.0.0.0/104", {"10.9.9.9", "::ffff:10.0.0.1"}, {"11.0.0.1"}},
        {"::/0", {"2001:db8::1", "::ffff:1.2.3.4", "1.2.3.4"}, {}},
    };
    for (const auto& c : cases) {
        const auto block = net::parse_ip_block(c.block);
        // ASSERT and not EXPECT, because the block is dereferenced below.
        ASSERT_TRUE(block) << c.block;
        for (const char* text : c.inside) {
            // The listed texts must be ones parse_ip_address accepts, as its result is
            // dereferenced at once.
            EXPECT_TRUE(net::in_block(*net::parse_ip_address(text), *block)) << text << " in " << c.block;
        }
        for (const char* text : c.outside) {
            EXPECT_FALSE(net::in_block(*net::parse_ip_address(text), *block)) << text << " in " << c.block;
        }
    }
    for (const char* bad : {"", "10.0.0.0/", "10.0.0.0/33", "::/129", "10.0.0.0/-1", "10.0.0.0/+8", "10.0.0.0/8x",
                            "10.0.0.0/0008", "host.example", "[::1]", "10.0.0.1:80", "fe80::1%eth0", "10.0.0.0/8/8"}) {
        // A prefix must be plain digits within the family's width, 32 or 128, with no sign, no
        // trailing text and no run of leading zeros. Host names, brackets, ports, zones and a
        // second slash are refused too.
        EXPECT_FALSE(net::parse_ip_block(bad)) << bad;
    }
}

// What a bound kept per client address counts as one: an IPv4 address, or
// an IPv6 /64, whichever way the address is written.
TEST(PeerAddress, OneClientPerIpv4AddressAndPerIpv6Slash64) {
    const struct {
        // Spellings that must share one key. For IPv6 the first four groups decide, so
        // 2001:db8:1:2::1 and 2001:db8:1:2:ffff:ffff:ffff:ffff are one client.
        std::vector<const char*> one;
        std::vector<const char*> others;
    } cases[] = {
        {{"192.0.2.1", "::ffff:192.0.2.1"}, {"192.0.2.2", "193.0.2.1", "::c000:201", "2001:db8::c000:201"}},
        {{"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::"},
         {"2001:db8:1:3::1", "2001:db8:1::1", "2001:db9:1:2::1"}},
        // The IPv4 address 0.0.0.0 and the IPv6 /64 of zeros are apart.
        {{"0.0.0.0"}, {"::", "::1", "::ffff:0.0.0.1"}},
    };
    for (const auto& c : cases) {
        const auto key = net::client_key(*net::parse_ip_address(c.one.front()));
        for (const char* text : c.one) EXPECT_EQ(net::client_key(*net::parse_ip_address(text)), key) << text;
        for (const char* text : c.others) EXPECT_NE(net::client_key(*net::parse_ip_address(text)), key) << text;
    }
}

}  // namespace
