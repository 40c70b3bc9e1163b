/*
 * Checks the one-shot SHA-256 against fixed hex digests, then the incremental hasher against the
 * one-shot, so the second test leans on the first.
 */
#include "base/digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Digest, Sha256OfKnownTexts) {
    EXPECT_EQ(base::digest::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(base::digest::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The explicit length 2 keeps the leading NUL, at which a plain C string would end.
    EXPECT_EQ(base::digest::sha256_hex(std::string("\0\xff", 2)),
              "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8");
}

TEST(Digest, Sha256InPiecesIsTheDigestOfThePiecesJoined) {
    base::digest::Sha256 hash;
    EXPECT_EQ(hash.finish_hex(), base::digest::sha256_hex(""));
    for (const char* piece : {"a", "", "bc"}) hash.update(piece);
    EXPECT_EQ(hash.finish_hex(), base::digest::sha256_hex("abc"));
    // Each digest starts afresh.
    hash.update("abc");
    EXPECT_EQ(hash.finish_hex(), base::digest::sha256_hex("abc"));
}

}  // namespace
