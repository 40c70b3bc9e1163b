/*
 * Checks that version text is parsed strictly, is written back unchanged and is ordered without
 * ties between different versions. The tests go through parse and then use the fields, to_string
 * or the comparison operators of its result.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using base::semver::parse;

TEST(Semver, ParsesStrictlyAndWritesTheCanonicalText) {
    // The last entry is 2^64 - 1, the largest number accepted; one more is refused below. Leading
    // zeros are allowed in build metadata, as in "+001", but not in a numeric pre-release part
    // such as "-01".
    for (const char* text : {"0.0.0", "1.2.3", "10.20.30", "1.2.3-rc.1", "1.2.3-0.a-b.0", "1.2.3+build.007",
                             "1.2.3-alpha+001", "18446744073709551615.0.0"}) {
        const auto version = parse(text);
        ASSERT_TRUE(version) << text;
        EXPECT_EQ(version->to_string(), text);
    }
    const auto rc = parse("1.9.9-rc.1+exp.sha.5114f85");
    ASSERT_TRUE(rc);
    EXPECT_EQ(rc->major, 1u);
    EXPECT_EQ(rc->minor, 9u);
    EXPECT_EQ(rc->patch, 9u);
    EXPECT_EQ(rc->pre, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(rc->build, (std::vector<std::string>{"exp", "sha", "5114f85"}));

    for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3", "1.2.03",
                             "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a..b", "-1.2.3",
                             "1.2.x", "18446744073709551616.0.0", "1.2.3-é"}) {
        EXPECT_FALSE(parse(text)) << text;
    }
}

// Numeric parts compare as numbers, so beta.2 is below beta.11, and they rank below words. Build
// metadata breaks ties: 1.0.0 comes before 1.0.0+1.
TEST(Semver, OrdersByPrecedenceThenBuildMetadata) {
    // Each strictly below the next.
    const char* ascending[] = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",          "1.0.0+01",   "1.0.0+2",      "1.0.0+2.a",
        "1.0.0+a",     "1.0.1",         "1.2.0",            "1.10.0",     "2.0.0-0",      "2.0.0",
    };
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto low = parse(ascending[i]);
        const auto high = parse(ascending[i + 1]);
        ASSERT_TRUE(low && high) << ascending[i] << " " << ascending[i + 1];
        EXPECT_LT(*low, *high) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(*high, *low);
        EXPECT_NE(*low, *high);
    }
    EXPECT_EQ(*parse("1.2.3-rc.1+b"), *parse("1.2.3-rc.1+b"));
}

}  // namespace
