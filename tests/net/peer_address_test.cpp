#include "net/peer_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

namespace {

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
    const struct {
        const char* address;
        bool internal;
    } cases[] = {
        {"127.0.0.1", true},      {"127.255.255.254", true}, {"0.0.0.0", true},         {"10.1.2.3", true},
        {"172.16.0.1", true},     {"172.31.255.255", true},  {"172.15.255.255", false}, {"172.32.0.0", false},
        {"192.168.1.1", true},    {"192.169.0.1", false},    {"169.254.169.254", true}, {"169.253.0.1", false},
        {"8.8.8.8", false},       {"11.0.0.1", false},       {"::1", true},             {"::", true},
        {"::2", false},           {"fe80::1", true},         {"febf::1", true},         {"fec0::1", true},
        {"fc00::1", true},        {"fdff::1", true},         {"fe00::1", false},        {"2001:db8::1", false},
        {"::ffff:127.0.0.1", true}, {"::ffff:10.0.0.1", true}, {"::ffff:8.8.8.8", false}, {"2606:4700::1111", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(internal(c.address), c.internal) << c.address;
    }
    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_FALSE(net::is_internal_address(other));
}

}  // namespace
