/*
 * Checks that compact_text trims its input, joins each run of white space into one space and
 * shortens the result without splitting a UTF-8 character.
 */
#include "qorm/presentation/compact_text.hpp"

#include <gtest/gtest.h>

namespace {

using qorm::presentation::compact_text;

TEST(CompactText, CollapsesAndShortens) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    const std::string e_acute = "\xC3\xA9";  // two bytes
    // The ellipsis counts towards the limit: at 10, seven bytes of text and three dots remain. At
    // 3 or less there is no ellipsis and characters are counted, so four two-byte characters at 3
    // leave three, six bytes. Literals are split after some escapes because a following b, c or d
    // would be read as another hex digit.
    const Case cases[] = {
        {"  fix\tthe\n\nlogin  \r\n page ", 100, "fix the login page"},
        // No-break space, ideographic space and line separator are white space too.
        {"a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\xA8" "d", 100, "a b c d"},
        {" \t\n\xE3\x80\x80 ", 10, ""},
        {"", 0, ""},
        {"exactly 10", 10, "exactly 10"},
        {"abcdef", 4, "a..."},
        {"the quick brown fox", 10, "the qui..."},
        // The seventh character is two bytes: six characters and "...", nine bytes.
        {"abcdef" + e_acute + "ghij", 10, "abcdef..."},
        {"abcdef", 3, "abc"},
        {e_acute + e_acute + e_acute + e_acute, 3, e_acute + e_acute + e_acute},
        {"abcdef", 1, "a"},
        {"abcdef", 0, ""},
        // Collapsing happens before measuring.
        {"a    b", 3, "a b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compact_text(c.text, c.max), c.expected) << '"' << c.text << "\" max " << c.max;
    }
}

TEST(CompactText, NeverCutsInsideACharacter) {
    const std::string text = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xA7\xE3\x81\x99";  // five 3-byte characters
    // Runs from 4, the smallest limit with an ellipsis, to 14, one byte short of the whole text.
    for (std::size_t max = 4; max < text.size(); ++max) {
        const std::string out = compact_text(text, max);
        ASSERT_LE(out.size(), max);
        ASSERT_TRUE(out.ends_with("..."));
        // Whole characters leave a multiple of three bytes: a limit of 14 has room for 11 and
        // keeps 9.
        EXPECT_EQ((out.size() - 3) % 3, 0u) << max;
        EXPECT_EQ(out.substr(0, out.size() - 3), text.substr(0, out.size() - 3));
    }
}

}  // namespace
