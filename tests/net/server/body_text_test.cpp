#include "net/server/body_text.hpp"

#include <gtest/gtest.h>

#include "support/resident_memory.hpp"

#include <string>

namespace {

TEST(BodyText, ALargeBodyGoesBackToTheSystemOnceFreed) {
    const std::string piece(1 << 20, 'x');
    const long before = support::resident_kib();
    long used = 0;
    {
        net::server::BodyText body;
        // Grown as a chunked body is, through every size on the way.
        for (int count = 0; count < 64; ++count) body.append(piece);
        EXPECT_EQ(body.size(), std::size_t{64} << 20);
        EXPECT_EQ(body[12345678], 'x');
        used = support::resident_kib();
    }
    const long after = support::resident_kib();
    // Neither the heap nor a sanitizer's quarantine keeps it.
    EXPECT_GE(used - before, 60 << 10) << before << " " << used << " " << after;
    EXPECT_LT(after - before, 8 << 10) << before << " " << used << " " << after;

    net::server::BodyText small = "email=a&password=b";
    small += small;
    EXPECT_EQ(small, "email=a&password=bemail=a&password=b");
}

}  // namespace
