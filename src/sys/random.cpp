#include "sys/random.hpp"

#include <cerrno>

#include <sys/random.h>

#include "sys/error.hpp"

namespace sys::random {

void fill(std::span<std::uint8_t> out) {
    // Large requests may come back short; signals may interrupt the wait for entropy at boot.
    while (!out.empty()) {
        const auto got = ::getrandom(out.data(), out.size(), 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno("getrandom");
        }
        out = out.subspan(static_cast<std::size_t>(got));
    }
}

std::vector<std::uint8_t> bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    fill(out);
    return out;
}

}  // namespace sys::random
