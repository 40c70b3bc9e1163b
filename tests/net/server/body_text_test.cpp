#include "net/server/body_text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

TEST(BodyText, ALargeBodyGoesBackToTheSystemOnceFreed) {
    const std::string piece(1 << 20, 'x');
    const long before = resident_kib();
    long used = 0;
    {
        net::server::BodyText body;
        // Grown as a chunked body is, through every size on the way.
        for (int count = 0; count < 64; ++count) body.append(piece);
        EXPECT_EQ(body.size(), std::size_t{64} << 20);
        EXPECT_EQ(body[12345678], 'x');
        used = resident_kib();
    }
    const long after = resident_kib();
    // Neither the heap nor a sanitizer's quarantine keeps it.
    EXPECT_GE(used - before, 60 << 10) << before << " " << used << " " << after;
    EXPECT_LT(after - before, 8 << 10) << before << " " << used << " " << after;

    net::server::BodyText small = "email=a&password=b";
    small += small;
    EXPECT_EQ(small, "email=a&password=bemail=a&password=b");
}

}  // namespace
