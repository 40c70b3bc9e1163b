/*
 * Checks the text helpers, mostly through tables of input and expected result: UTF-8 validity and
 * repair, trimming, hex digits, percent encoding, ASCII case, escaping of control characters,
 * cutting and size texts. Non-ASCII input is often spelled as bytes, so that broken sequences can
 * be written too. The helpers are called directly and share no state between tests.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace {

// U+FFFD in UTF-8. Being a std::string, it can be joined to literals with + in the tables.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, ValidityTable) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9", true},                // é
        {"\xF0\x9F\x98\x80", true},        // U+1F600
        {"\xC0\xAF", false},               // overlong slash
        {"\xE0\x80\xAF", false},           // overlong, three bytes
        {"\xED\xA0\x80", false},           // surrogate
        {"\xF4\x90\x80\x80", false},       // past U+10FFFF
        {"\xC3", false},                   // truncated
        {"\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::text::is_valid_utf8(c.bytes), c.valid) << c.bytes;
        // The throwing form must agree with the yes-or-no form on valid input.
        if (c.valid) {
            EXPECT_NO_THROW(base::text::require_utf8(c.bytes));
        }
    }
    try {
        // The offset counts bytes from zero: "ok" takes 0 and 1, the é takes 2 and 3, so the lead
        // byte C3 that "(" fails to continue is at 4.
        base::text::require_utf8("ok\xC3\xA9\xC3(");
        ADD_FAILURE() << "must fail";
    } catch (const base::Error& error) {
        EXPECT_STREQ(error.what(), "invalid UTF-8 at byte 4");
    }
}

TEST(Utf8, LossyReplacesEachMaximalSubpartOnce) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // A truncated run that could still have become a character is replaced once, as F0 9F 98 is,
    // while bytes that can start nothing are replaced one by one. One literal is split before its
    // A because A is a hex digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        {"a\xC3\xA9z", "a\xC3\xA9z"},
        {"a\xFFz", "a" + kFffd + "z"},
        // A truncated three-byte sequence is one subpart, the next byte starts afresh.
        {"\xE2\x82" "A", kFffd + "A"},
        // Each byte of an overlong lead is its own subpart.
        {"\xC0\xAF", kFffd + kFffd},
        // Surrogate: lead E0..EF with a second byte out of range breaks after the lead.
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},
        {"\xF0\x9F\x98", kFffd},
        {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" + kFffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::text::from_utf8_lossy(c.bytes), c.text);
    }
}

TEST(Trim, UnicodeWhiteSpaceOnly) {
    EXPECT_EQ(base::text::trim("  \t\n x y \r\n"), "x y");
    EXPECT_EQ(base::text::trim("\xE3\x80\x80" "x" "\xC2\xA0"), "x");  // U+3000, U+00A0
    EXPECT_EQ(base::text::trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // U+200B is not White_Space
    EXPECT_EQ(base::text::trim(" \xC2\x85 "), "");                       // U+0085 is
    EXPECT_EQ(base::text::trim(""), "");
}

// Walks the whole code space, so a code point wrongly added or left out changes the count even if
// no row above names it.
TEST(Trim, PropertyHasTwentyFiveCodePoints) {
    int count = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        count += base::text::is_white_space(cp) ? 1 : 0;
    }
    EXPECT_EQ(count, 25);
}

TEST(Trim, OwsIsSpaceAndTabOnly) {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {" \t gzip \t", "gzip"},
        {"a b", "a b"},
        {" \t ", ""},
        {"", ""},
        {"\r\nx\r\n", "\r\nx\r\n"},      // line ends are not white space here
        {"\xC2\xA0x", "\xC2\xA0x"},        // nor is U+00A0
        {"\vx\f", "\vx\f"},
    };
    for (const auto& [text, trimmed] : rows) {
        EXPECT_EQ(base::text::trim_ows(text), trimmed) << base::text::debug_quote(text);
    }
}

TEST(Hex, DigitsOfEitherCaseAndNothingElse) {
    // Includes the direct neighbours of the three ranges, such as '/' and ':' around the digits,
    // where a bound off by one would show.
    const std::pair<char32_t, int> rows[] = {
        {U'0', 0},  {U'9', 9},  {U'a', 10}, {U'f', 15}, {U'A', 10}, {U'F', 15},
        {U'g', -1}, {U'G', -1}, {U'/', -1}, {U':', -1}, {U'@', -1}, {U'`', -1},
        {U' ', -1}, {0, -1},    {U'\uFF10', -1},  // FULLWIDTH DIGIT ZERO
        {U'\U0001D7CE', -1},                      // MATHEMATICAL BOLD DIGIT ZERO
    };
    for (const auto& [c, value] : rows) {
        EXPECT_EQ(base::text::hex_value(c), value) << static_cast<std::uint32_t>(c);
        EXPECT_EQ(base::text::is_hex_digit(c), value >= 0) << static_cast<std::uint32_t>(c);
    }
    // A byte past ASCII is no digit, though char may be signed.
    for (const char c : std::string_view("\xB0\xC1\xE6\xFF")) {
        EXPECT_EQ(base::text::hex_value(c), -1);
        EXPECT_FALSE(base::text::is_hex_digit(c));
    }
}

TEST(LineBreak, CrLfAndNulAnywhere) {
    // Rows with a NUL pass their length, since a plain literal would end at the NUL and the row
    // would test something else.
    const std::pair<std::string, bool> rows[] = {
        {"plain value", false},
        {"", false},
        {"tab\tand \x7f and \xC2\x85", false},  // other controls and NEL pass
        {"a\rb", true},
        {"a\nb", true},
        {std::string("a\0b", 3), true},
        {std::string("\0", 1), true},
        {"end\r\n", true},
    };
    for (const auto& [text, held] : rows) {
        EXPECT_EQ(base::text::has_line_break_or_nul(text), held) << base::text::debug_quote(text);
    }
}

// Letters, digits and - . _ ~ pass. Everything else is encoded byte by byte, so é becomes two
// escapes, and a space becomes %20 and not a plus sign.
TEST(PercentEncode, UnreservedSetWithUpperHex) {
    EXPECT_EQ(base::text::percent_encode("ABC-12"), "ABC-12");
    EXPECT_EQ(base::text::percent_encode("a.b_c~d"), "a.b_c~d");
    EXPECT_EQ(base::text::percent_encode("for: me"), "for%3A%20me");
    EXPECT_EQ(base::text::percent_encode("a/b+c"), "a%2Fb%2Bc");
    EXPECT_EQ(base::text::percent_encode("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(base::text::percent_encode(std::string("\0", 1)), "%00");
}

// The bytes of É must stay as they are: folding works on ASCII letters alone and so cannot damage
// a UTF-8 sequence.
TEST(AsciiCase, OnlyAsciiLettersFold) {
    EXPECT_EQ(base::text::ascii_lower("Depends ON \xC3\x89"), "depends on \xC3\x89");
    EXPECT_TRUE(base::text::equals_ignore_ascii_case("Subtask", "SUBTASK"));
    EXPECT_FALSE(base::text::equals_ignore_ascii_case("subtask", "subtasks"));
}

}  // namespace

namespace {

// Tab and line feed pass, while ESC, BEL, CR, NUL and DEL turn into \xNN. The controls U+0080 to
// U+009F are recognised in their two-byte form and shown by code point, so C2 9B becomes \x9b,
// whereas C2 A0 lies just past them and stays. A lone C2 or 9B is no whole sequence and is left
// alone.
TEST(Text, VisibleControlsEscapeWhatCouldDriveATerminal) {
    const std::pair<std::string, std::string> rows[] = {
        {"plain é 字\ttab\nline", "plain é 字\ttab\nline"},
        {"\x1b]52;c;eA==\a", "\\x1b]52;c;eA==\\x07"},
        {std::string("a\0b\rc\x7f", 6), "a\\x00b\\x0dc\\x7f"},
        {"\xc2\x9b" "31m\xc2\x80\xc2\x9f\xc2\xa0", "\\x9b31m\\x80\\x9f\xc2\xa0"},
        {"\xc2", "\xc2"},
        {"\xff\x9b", "\xff\x9b"},
    };
    for (const auto& [text, shown] : rows) {
        EXPECT_EQ(base::text::visible_controls(text), shown) << base::text::debug_quote(text);
    }
}

}  // namespace

// The limit applies to the bytes kept, not to the mark added after them. "a" with a euro sign is 4
// bytes: a limit of 4 returns it whole, while 3 would split the sign, so only "a" is kept and 3
// bytes are counted as left out. If the first character is already too long, nothing but the mark
// remains.
TEST(Utf8, CutsEndBetweenWholeSequences) {
    const struct {
        std::string text;
        std::size_t max;
        std::string cut;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc\xE2\x80\xA6[+1 bytes]"},
        {"a\xE2\x82\xAC", 3, "a\xE2\x80\xA6[+3 bytes]"},
        {"a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80x", 3, "\xE2\x80\xA6[+5 bytes]"},
        {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xE2\x80\xA6[+2 bytes]"},
        // Stray continuation bytes are no sequence to keep whole.
        {"a\x80\x80\x80\x80", 3, "a\x80\x80\xE2\x80\xA6[+2 bytes]"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::text::cut_to(c.text, c.max), c.cut) << base::text::debug_quote(c.text) << " " << c.max;
    }
}

namespace {

// The largest unit that divides the size exactly is used, so nothing is rounded: 2^20 + 1024 is no
// whole number of MiB and becomes 1025 KiB, and 1000 stays in bytes. Zero is written in bytes
// although every unit divides it.
TEST(SizeText, WholeMebibytesOrKibibytesOrBytes) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"}, {1000, "1000 bytes"}, {1024, "1 KiB"}, {32 << 10, "32 KiB"},
        {std::uint64_t{256} << 20, "256 MiB"}, {(std::uint64_t{1} << 20) + 1024, "1025 KiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(base::text::size_text(bytes), text) << bytes;
}

}  // namespace
