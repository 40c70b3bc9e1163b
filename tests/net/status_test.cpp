/*
 * Checks HTTP status texts: a code without a known phrase still shows its number, and
 * reason_phrase(0) yields nullopt.
 */
#include "net/status.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Status, TextNamesTheCodeAndItsPhrase) {
    EXPECT_EQ(net::status_text(401), "401 Unauthorized");
    EXPECT_EQ(net::status_text(403), "403 Forbidden");
    EXPECT_EQ(net::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(net::status_text(299), "299 <unknown status code>");
    EXPECT_EQ(net::reason_phrase(0), std::nullopt);
}

}  // namespace
