#include "net/peer_address.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace net {
namespace {

bool is_internal_v4(const std::uint8_t* b) {
    return b[0] == 0 || b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
           (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

bool is_internal_v6(const std::uint8_t* b) {
    constexpr std::array<std::uint8_t, 10> zeros{};
    const bool leading_zeros = std::equal(zeros.begin(), zeros.end(), b);
    if (leading_zeros && b[10] == 0xFF && b[11] == 0xFF) {
        return is_internal_v4(b + 12);  // ::ffff:a.b.c.d
    }
    if (leading_zeros && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] <= 1) {
        return true;  // :: and ::1
    }
    return (b[0] & 0xFE) == 0xFC                      // fc00::/7 unique local
           || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)  // fe80::/10 link-local
           || (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0);  // fec0::/10 site-local
}

}  // namespace

bool is_internal_address(const sockaddr& address) {
    if (address.sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, &address, sizeof v4);
        return is_internal_v4(reinterpret_cast<const std::uint8_t*>(&v4.sin_addr.s_addr));
    }
    if (address.sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, &address, sizeof v6);
        return is_internal_v6(v6.sin6_addr.s6_addr);
    }
    return false;
}

}  // namespace net
