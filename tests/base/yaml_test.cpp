/*
 * Drives the YAML reader and writer in base::yaml through small literal documents. Texts go
 * through parse_document into Node trees whose entries and items are inspected, trees go through
 * write_document and are compared with exact output, and several tests join both so that a written
 * value must read back unchanged. write_one is the shared helper for the writing side. The later
 * tests check plain_reads_as_non_string, first against a regular expression on short texts and
 * then on very long ones that the expression could not take.
 */
#include "base/yaml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace {

using base::yaml::Node;
using base::yaml::ScalarStyle;

// The reader gives no value a type: null, ~ and 8080 stay text, and the style tells 'true' in
// quotes from a plain one. Escapes are already resolved (\t in e), and the literal block in g
// keeps its final line break.
TEST(Yaml, KeepsScalarTextAndStyle) {
    const Node root = base::yaml::parse_document(
        "a: null\nb: ~\nc: 8080\nd: 'true'\ne: \"x\\ty\"\nf:\ng: |\n  one\n  two\nh: !!str 1\n");
    ASSERT_TRUE(root.is_mapping());
    struct Expect {
        const char* key;
        const char* text;
        ScalarStyle style;
    };
    const Expect expected[] = {
        {"a", "null", ScalarStyle::plain},         {"b", "~", ScalarStyle::plain},
        {"c", "8080", ScalarStyle::plain},         {"d", "true", ScalarStyle::single_quoted},
        {"e", "x\ty", ScalarStyle::double_quoted}, {"f", "", ScalarStyle::plain},
        {"g", "one\ntwo\n", ScalarStyle::literal}, {"h", "1", ScalarStyle::plain},
    };
    ASSERT_EQ(root.entries.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(root.entries[i].key.text, expected[i].key);
        EXPECT_EQ(root.entries[i].value.text, expected[i].text);
        EXPECT_EQ(root.entries[i].value.style, expected[i].style);
    }
    // Entry 5 is f, which has no value at all. It reads as an empty plain scalar, which the style
    // keeps apart from a quoted empty string.
    EXPECT_TRUE(root.entries[5].value.is_empty_plain());
    // The shorthand !!str is stored as the full tag, so callers compare against the long form.
    EXPECT_EQ(root.entries[7].value.tag, "tag:yaml.org,2002:str");
    EXPECT_EQ(root.entries[2].value.line, 3u);
}

// The reader neither merges nor refuses repeated keys. A caller that wants unique keys has to look
// for duplicates in entries itself.
TEST(Yaml, KeepsDuplicateKeysInOrderForTheCaller) {
    const Node root = base::yaml::parse_document("x: 1\ny: [a, b]\nx: 2\n");
    ASSERT_EQ(root.entries.size(), 3u);
    EXPECT_EQ(root.entries[0].key.text, "x");
    EXPECT_EQ(root.entries[2].key.text, "x");
    EXPECT_EQ(root.entries[2].value.text, "2");
    ASSERT_TRUE(root.entries[1].value.is_sequence());
    EXPECT_EQ(root.entries[1].value.items.size(), 2u);
}

TEST(Yaml, WantsExactlyOneDocument) {
    // In order: two texts that hold no document, one that holds two, an unclosed flow sequence, a
    // mapping nested on one line, and an alias without an anchor.
    for (const char* text : {"", "# only a comment\n", "a: 1\n---\nb: 2\n", "a: [1\n", "a: b: c\n", "x: *nope\n"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(base::yaml::parse_document(text), base::yaml::ParseError);
    }
    // An explicit start marker does begin a document, so this is one empty document, unlike the
    // empty text above. In the next line the end marker closes the document without opening a
    // second one.
    EXPECT_TRUE(base::yaml::parse_document("---\n").is_empty_plain());
    EXPECT_TRUE(base::yaml::parse_document("a: 1\n...\n").is_mapping());
}

TEST(Yaml, FollowsAliasesWithinLimits) {
    const Node root = base::yaml::parse_document("base: &b {k: v}\ncopy: *b\n");
    // An alias is replaced by what its anchor holds, so callers meet an ordinary mapping under
    // copy and need no lookup of their own.
    ASSERT_TRUE(root.entries[1].value.is_mapping());
    EXPECT_EQ(root.entries[1].value.entries[0].value.text, "v");

    std::string deep;
    // 200 flow sequences opened inside each other and left open. The reader has to answer with
    // ParseError instead of running out of stack.
    for (int i = 0; i < 200; ++i) deep += "[";
    EXPECT_THROW(base::yaml::parse_document(deep), base::yaml::ParseError);

    // Each level doubles the previous one: far too many nodes once expanded.
    std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Every level repeats the one before ten times: a holds 10 scalars, b 100, and j, the tenth,
    // would hold 10^10. The text itself stays tiny, so a limit on input size would not catch it.
    for (char level = 'b'; level <= 'j'; ++level) {
        const char previous = static_cast<char>(level - 1);
        laughs += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", level, previous);
    }
    EXPECT_THROW(base::yaml::parse_document(laughs), base::yaml::ParseError);
}

// Wraps one value in a mapping under the key k, so expected outputs start with "k: " and the value
// is the first entry when read back.
std::string write_one(const std::string& value) {
    Node root = Node::mapping();
    root.add("k", value);
    return base::yaml::write_document(root);
}

TEST(Yaml, WriterQuotesOnlyWhatWouldReadAsAnotherType) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://a", "k: https://a\n"}, {"8080", "k: '8080'\n"},   {"true", "k: 'true'\n"},
        {"null", "k: 'null'\n"},         {"~", "k: '~'\n"},         {"", "k: ''\n"},
        {"yes", "k: 'yes'\n"},           {"1.5", "k: '1.5'\n"},     {"0x1F", "k: '0x1F'\n"},
        {"a\nb", "k: |-\n  a\n  b\n"},   {"plain text", "k: plain text\n"}, {"é", "k: é\n"},
        {"2024-05-01", "k: '2024-05-01'\n"}, {"=", "k: '='\n"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(write_one(value), text);
    }
}

TEST(Yaml, CharactersBeyondTheBasicPlaneAreWrittenAsTheyAre) {
    // Characters above U+FFFF must come out as themselves, not as escapes. They must not change
    // the choice of style either: '𝄞 a: b' is quoted for its ": ", which would otherwise start a
    // nested mapping.
    const std::pair<const char*, const char*> cases[] = {
        {"Ünïcødé — 日本語 🚀", "k: Ünïcødé — 日本語 🚀\n"},
        {"🎉", "k: 🎉\n"},
        {"𝄞 a: b", "k: '𝄞 a: b'\n"},
        {"🎉\n🚀", "k: |-\n  🎉\n  🚀\n"},
        // A private-use character of the text's own is not taken for a stand-in.
        {"\uE000 🚀 \uE001", "k: \uE000 🚀 \uE001\n"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(write_one(value), text);
        EXPECT_EQ(base::yaml::parse_document(text).entries.at(0).value.text, value);
    }
    // Mixes private-use and higher characters across the key and values of one document, so a
    // mix-up between neighbouring scalars would show as well.
    Node root = Node::mapping();
    root.add("a\uE000", "\U0001F680");
    root.add("b", "\uE000\U0001F680\U0001F389");
    EXPECT_EQ(base::yaml::write_document(root), "a\uE000: \U0001F680\nb: \uE000\U0001F680\U0001F389\n");
}

TEST(Yaml, WrittenScalarsReadBackAsTheSameText) {
    const std::string long_words(300, 'w');
    // Values that a careless plain form would lose or misread: leading indicators, ": " and " #",
    // outer spaces, line breaks at either end and a control character. The last one is 601
    // characters with a single space, so if the writer folds the line, the fold must read back as
    // exactly that space.
    for (const std::string& value : std::vector<std::string>{"", "8080", "- a", "x: y", "#c", " lead", "trail ", "tab\there", "a\n", "a\n\n", "\nlead", "'q'", "\"d\"",
          "%x", "@x", "*x", "&x", "!x", "|", ">", "? x", "a #b", "\x01", "line one\nline two ", long_words + " " + long_words}) {
        SCOPED_TRACE(value);
        const Node root = base::yaml::parse_document(write_one(value));
        ASSERT_TRUE(root.is_mapping());
        EXPECT_EQ(root.entries.at(0).value.text, value);
    }
}

TEST(Yaml, WriterNeverClosesTheDocumentWithAMarker) {
    // Final line breaks are part of these values, so the writer has to keep each one and still not
    // end the document with "...".
    for (const char* value : {"\n", "a\n\n", "\n\n\n"}) {
        SCOPED_TRACE(value);
        const std::string text = write_one(value);
        EXPECT_EQ(text.find("..."), std::string::npos) << text;
        EXPECT_EQ(base::yaml::parse_document(text).entries.at(0).value.text, value);
    }
    // The byte 0xFF cannot occur in UTF-8, so the writer throws instead of producing text that is
    // not valid YAML.
    EXPECT_THROW(write_one("bad \xff"), base::Error);
}

TEST(Yaml, WritesCollections) {
    Node root = Node::mapping();
    Node list = Node::sequence();
    list.items.push_back(Node::scalar("a"));
    list.items.push_back(Node::scalar("2"));
    root.entries.push_back({Node::scalar("list"), list});
    root.add("empty", "");
    // Items are quoted by the same rule as mapping values: '2' would read as a number and the
    // empty text as null. The dashes stand at the indentation of their key.
    EXPECT_EQ(base::yaml::write_document(root), "list:\n- a\n- '2'\nempty: ''\n");
}

}  // namespace

#include <random>
#include <regex>

namespace {

// The plain forms that read as another type, as one regular expression: the
// oracle for short texts (std::regex recurses per character, so only those).
bool reference_non_string(const std::string& text) {
    // Static, so the expression is compiled once for the 20,000 and more calls below.
    static const std::regex non_string(
        "~|null|Null|NULL"
        "|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF"
        "|[-+]?0b[01_]+|[-+]?0o?[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
        "|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+"
        "|[-+]?([0-9][0-9_]*)?\\.[0-9._]*([eE][-+]?[0-9]+)?"
        "|[-+]?[0-9][0-9_]*([eE][-+]?[0-9]+)"
        "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*"
        "|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)");
    // The whole text has to match. So 1:30 is a base 60 number but 1:60 is a string, since each
    // later part stops at 59. An empty text counts as non-string because it reads as null when
    // plain.
    return text.empty() || std::regex_match(text, non_string);
}

TEST(Yaml, PlainSafetyAgreesWithTheGrammarOnShortTexts) {
    // Chosen at the edges of the grammar: 0b lacks digits, 08 is no octal and 1e has no exponent
    // digits, so these are strings, while a lone "." and 1.2.3 match the float form.
    for (const char* text : {"0", "-0", "+12_3", "0b", "0b01", "0o17", "0o", "08", "0x_F", "1:30", "1:60", "0:30",
                             "1:30.5", "0:3:59.", ".", "-.", ".5e3", "1e", "1e+9", "1_e9", ".inf", "-.Inf", "+.nan",
                             ".NaN", "yes", "Off", "nul", "~~", "1.2.3", "1:2:3"}) {
        EXPECT_EQ(base::yaml::plain_reads_as_non_string(text), reference_non_string(text)) << text;
    }
    std::mt19937 random(20261215);
    // Only characters that occur in the non-string forms, so that random texts often match or
    // nearly match. Lengths from 0 to 9 keep the expression's recursion shallow, and the fixed
    // seed makes a failure repeatable.
    constexpr std::string_view alphabet = "0123456789_.:+-eEbxoAfinINaFy";
    std::uniform_int_distribution<std::size_t> length(0, 9);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        for (std::size_t i = length(random); i > 0; --i) text += alphabet[pick(random)];
        ASSERT_EQ(base::yaml::plain_reads_as_non_string(text), reference_non_string(text)) << text;
    }
}

TEST(Yaml, LongNumbersAreWrittenAndReadWithoutRecursion) {
    // Long enough that a matcher recursing once per character would risk the stack. The variant
    // ending in x can be ruled out only at its very last character.
    const std::string digits(200000, '7');
    EXPECT_TRUE(base::yaml::plain_reads_as_non_string(digits));
    EXPECT_TRUE(base::yaml::plain_reads_as_non_string(digits + ".5e3"));
    EXPECT_FALSE(base::yaml::plain_reads_as_non_string(digits + "x"));
    auto root = Node::mapping();
    root.add("k", digits);
    const std::string text = base::yaml::write_document(root);
    // The quoted number must stay on one line, however long it is.
    EXPECT_EQ(text, "k: '" + digits + "'\n");
    EXPECT_EQ(base::yaml::parse_document(text).entries.at(0).value.text, digits);
}

}  // namespace
