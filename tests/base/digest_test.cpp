#include "base/digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Digest, Sha256HexOfKnownTexts) {
    EXPECT_EQ(base::digest::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(base::digest::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Bytes after a NUL count too.
    EXPECT_NE(base::digest::sha256_hex(std::string("a\0b", 3)), base::digest::sha256_hex("a"));
}

}  // namespace
