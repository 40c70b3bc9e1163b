/*
 * Checks that a SHA-256 digest is found in the usual checksum file layouts, returned in lower
 * case, and not invented where there is none.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qorm/commands/version/version.hpp"

namespace {

namespace u = qorm::commands::version::update;

const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kUpper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

TEST(VersionSidecar, AcceptedForms) {
    // Lines before the digest are passed over, and both `\r\n` endings and the `*` marker before a
    // file name are accepted.
    const std::string texts[] = {
        kDigest,
        kUpper + "\n",
        kDigest + "  qorm-linux-x86_64\n",
        kDigest + " *qorm-linux-x86_64",
        "SHA256 (qorm-linux-x86_64) = " + kUpper + "\n",
        "checksums of this release\n" + kDigest + "  qorm-linux-x86_64\n",
        "first line\r\n" + kDigest + "\r\n",
        "note = no digest here\n" + kDigest + "  file\n",
        " \t" + kDigest + " \n",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(u::parse_sha256_sidecar(text), kDigest) << text;
    }
}

TEST(VersionSidecar, TextsWithoutADigest) {
    // A run of 63 or 65 digits, a digest glued to other text, or a non-hex letter does not count.
    const std::string texts[] = {
        kDigest.substr(1),
        kDigest + "0",
        kDigest + "qorm-linux-x86_64",
        kDigest.substr(1) + "g",
        "",
        "\n\n",
        "SHA256 (file) = ",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(u::parse_sha256_sidecar(text), std::nullopt) << text;
    }
    // U+2003 is white space outside ASCII and still separates words.
    EXPECT_EQ(u::first_hex_64("\u2003" + kUpper + "\u2003rest"), kDigest);
    EXPECT_EQ(u::sha256_hex("test"), kDigest);
}

}  // namespace
