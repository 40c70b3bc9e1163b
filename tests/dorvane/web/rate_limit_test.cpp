// What the registration bounds keep per address, and how they give it back.

#include "dorvane/web/rate_limit.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>

namespace {

using dorvane::web::RateLimit;
using std::chrono::seconds;

net::IpAddress v4(std::uint8_t last) {
    net::IpAddress address{.family = AF_INET};
    address.bytes = {198, 51, 100, last};
    return address;
}

struct Limited {
    seconds now{0};
    RateLimit limit;
    explicit Limited(RateLimit::Settings settings)
        : limit(settings, [this] { return std::chrono::steady_clock::time_point(now); }) {}
};

TEST(RateLimit, AnAddressBucketGoesOnceItIsFullAgain) {
    Limited limited({.per_address_per_hour = 4});
    for (std::uint8_t i = 1; i <= 3; ++i) EXPECT_FALSE(limited.limit.take(v4(i)));
    EXPECT_EQ(limited.limit.addresses(), 3u);
    // A quarter of an hour gives a bucket that gave one its one back; the
    // drop looks for full buckets once a minute.
    limited.now = seconds(15 * 60);
    EXPECT_FALSE(limited.limit.take(v4(1)));
    EXPECT_EQ(limited.limit.addresses(), 1u);
    limited.now = seconds(30 * 60);
    EXPECT_FALSE(limited.limit.take(v4(9)));
    EXPECT_EQ(limited.limit.addresses(), 1u);
}

TEST(RateLimit, ATableAtItsBoundRefusesNewAddressesUntilBucketsFill) {
    Limited limited({.per_address_per_hour = 60, .max_addresses = 2});
    EXPECT_FALSE(limited.limit.take(v4(1)));
    EXPECT_FALSE(limited.limit.take(v4(2)));
    const auto refused = limited.limit.take(v4(3));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->per_address);
    EXPECT_EQ(refused->retry_after, seconds(60));
    // An address with a bucket still takes from it.
    EXPECT_FALSE(limited.limit.take(v4(1)));
    // A minute gives v4(2)'s bucket its one back: it goes, and v4(3) gets one.
    limited.now = seconds(60);
    EXPECT_FALSE(limited.limit.take(v4(3)));
    EXPECT_EQ(limited.limit.addresses(), 2u);
}

TEST(RateLimit, RequestsWithoutAnAddressShareOneBucket) {
    Limited limited({.per_address_per_hour = 1});
    EXPECT_FALSE(limited.limit.take(std::nullopt));
    const auto refused = limited.limit.take(std::nullopt);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->per_address);
    EXPECT_TRUE(limited.limit.take(std::nullopt));
    EXPECT_FALSE(limited.limit.take(v4(1)));
}

}  // namespace
