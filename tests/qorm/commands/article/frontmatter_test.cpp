/*
 * Checks the frontmatter block of article files in both directions: write() turns a record and a
 * body into text, and read() splits such text again. Layouts, round trips and error chains are
 * compared exactly. kHardTexts feeds both the round trip and a second check in which PyYAML loads
 * the same blocks, so python3 with its yaml module must be installed. read_failure() turns a
 * refused read into its list of messages.
 */
#include "qorm/commands/article/frontmatter.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json.hpp"
#include "support/scoped_env.hpp"
#include "sys/process.hpp"

namespace {

namespace fm = qorm::commands::article::frontmatter;
using fm::ArticleFrontmatter;

// Gives the messages from the outermost to the innermost. A read that succeeds is recorded as a
// failure and gives an empty list, so callers that index it check the size or use at().
std::vector<std::string> read_failure(std::string_view text) {
    try {
        fm::read(text);
    } catch (const std::exception& error) {
        return base::error_chain(error);
    }
    ADD_FAILURE() << "read succeeded";
    return {};
}

// The digest belongs to the body used in the layout test. write() copies this field as it stands
// and does not compute it, so a caller that passes another body gets a digest that does not match.
ArticleFrontmatter sample() {
    return ArticleFrontmatter{
        .id = "24-7",
        .id_readable = "DOCS-A-3",
        .summary = "Release checklist",
        .project = "DOCS",
        .parent = "",
        .tags = {"howto", "release"},
        .updated = 1714555800000,
        .content_sha256 = fm::sha256_hex("# Release checklist\nSteps\n"),
    };
}

TEST(ArticleFrontmatter, WritesTheDocumentedLayout) {
    const std::string body = "# Release checklist\nSteps\n";
    // The keys have a fixed order, list items are not indented, and exactly one blank line
    // separates the closing fence from the body.
    EXPECT_EQ(fm::write(sample(), body),
              "---\n"
              "id: 24-7\n"
              "id_readable: DOCS-A-3\n"
              "summary: Release checklist\n"
              "project: DOCS\n"
              "parent: ''\n"
              "tags:\n"
              "- howto\n"
              "- release\n"
              "updated: 1714555800000\n"
              "content_sha256: " +
                  fm::sha256_hex(body) +
                  "\n"
                  "---\n"
                  "\n"
                  "# Release checklist\n"
                  "Steps\n");
    // SHA-256 gives 32 bytes, written as two hex digits each.
    EXPECT_EQ(fm::sha256_hex(body).size(), 64u);

    ArticleFrontmatter empty;
    empty.updated = -5;
    // A list without items is written as `[]` on the key's line, and the time may be negative.
    EXPECT_EQ(fm::write(empty, ""),
              "---\nid: ''\nid_readable: ''\nsummary: ''\nproject: ''\nparent: ''\ntags: []\nupdated: -5\n"
              "content_sha256: ''\n---\n\n");

    // Printable non-ASCII characters, emoji included, are never escaped.
    ArticleFrontmatter unicode = sample();
    unicode.summary = "Ünïcødé — 日本語 🚀";
    unicode.tags = {"🏷️"};
    const std::string text = fm::write(unicode, "");
    EXPECT_NE(text.find("\nsummary: Ünïcødé — 日本語 🚀\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ntags:\n- 🏷️\n"), std::string::npos) << text;
}

TEST(ArticleFrontmatter, FromArticleTakesIdsNamesAndTheContentDigest) {
    quarnet::models::Article article;
    article.id = "24-7";
    article.id_readable = "DOCS-A-3";
    article.summary = "S";
    article.content = "body";
    article.updated = 42;
    article.parent_article = quarnet::models::ArticleRef{.id = "24-1", .id_readable = "DOCS-A-1", .summary = "P"};
    article.project = quarnet::models::ArticleProjectRef{.id = "0-1", .short_name = "DOCS", .name = "Docs"};
    article.tags = {{.id = "t1", .name = "howto"}, {.id = "t2", .name = "x"}};
    const ArticleFrontmatter got = ArticleFrontmatter::from_article(article);
    // The parent is stored by its internal id, `24-1`, not by `DOCS-A-1`, while the project is
    // stored by its short name and tags by their names.
    EXPECT_EQ(got, (ArticleFrontmatter{"24-7", "DOCS-A-3", "S", "DOCS", "24-1", {"howto", "x"}, 42, fm::sha256_hex("body")}));

    const ArticleFrontmatter bare = ArticleFrontmatter::from_article({});
    EXPECT_EQ(bare.project, "");
    EXPECT_EQ(bare.parent, "");
    // The SHA-256 of zero bytes: an article without content still gets a digest, whereas a missing
    // project or parent leaves its field blank.
    EXPECT_EQ(bare.content_sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Texts that plain YAML would misread, break or fold.
const std::vector<std::string> kHardTexts = {
    "yes", "No", "on", "OFF", "y", "N", "true", "False", "null", "Null", "~", "", "42", "00123", "-7", "1.5",
    "1e3", "0x1F", "0o17", ".inf", "12:30", "2024-05-01", "=", "<<", "  leading blanks", "trailing blank ",
    "key: value", "a:b", "#hash", "a #b", "- dash", "[x]", "{y}", "'q'", "\"d\"", "back\\slash", "tab\tx",
    "one\ntwo", "one\ntwo\n", "x\n\n", "\n", "a \nb", "  indented\nnext", "cr\r\nlf", "lone\rcr",
    "é ünïcødé 日本語 🎉", "%percent", "@at", "*star", "&amp", "!bang", "|", ">", "? q", std::string(300, 'w') + " end",
};

// Puts the text in each string field and in both tags, so it is tried as a mapping value and as a
// list item. The values are positional and follow the order in which the record declares its
// fields.
ArticleFrontmatter with_text(const std::string& text) {
    return ArticleFrontmatter{text, text, text, text, text, {text, text}, 7, text};
}

TEST(ArticleFrontmatter, HardTextsRoundTrip) {
    for (const std::string& text : kHardTexts) {
        SCOPED_TRACE(text);
        const ArticleFrontmatter record = with_text(text);
        // The body starts with a CRLF line and also ends in the hard text, so reading must neither
        // change line endings nor mistake the body for YAML.
        const std::string body = "body\r\n\n" + text;
        const std::string file = fm::write(record, body);
        // `...` is YAML's end-of-document mark. Inside the block it would stand between the last
        // key and the closing fence.
        EXPECT_EQ(file.find("\n...\n"), std::string::npos) << file;
        const fm::ArticleFile back = fm::read(file);
        EXPECT_EQ(back.frontmatter, record);
        EXPECT_EQ(back.body, body);
    }
}

TEST(ArticleFrontmatter, HardTextsReadTheSameInAnIndependentReader) {
    qorm_test::TempDir dir;
    std::vector<std::string> files;
    // Files are named by index and passed on in the same order, so entry i of the script's output
    // belongs to text i.
    for (std::size_t i = 0; i < kHardTexts.size(); ++i) {
        const auto path = dir.path() / fmt::format("{}.md", i);
        qorm_test::write_text(path, fm::write(with_text(kHardTexts[i]), "body"));
        files.push_back(path.string());
    }
    // PyYAML's pure-Python YAML 1.1 loader, which shares no code with libyaml.
    std::vector<std::string> argv = {"python3", "-c",
                                     "import json, sys, yaml\n"
                                     "out = []\n"
                                     "for name in sys.argv[1:]:\n"
                                     "    text = open(name, encoding='utf-8', newline='').read()\n"
                                     "    block = text[len('---\\n'):text.index('\\n---\\n') + 1]\n"
                                     "    out.append(yaml.load(block, Loader=yaml.SafeLoader))\n"
                                     "print(json.dumps(out))\n"};
    // The script cuts out the block on its own: it skips the four characters of the opening fence
    // and stops at the first `\n---\n`, keeping that line break. This works as long as no field
    // writes a line of three dashes. Opening with newline='' stops Python from translating
    // carriage returns, which some of the texts contain.
    argv.insert(argv.end(), files.begin(), files.end());
    const auto result = sys::process::run(argv, true);
    ASSERT_TRUE(result.status.success()) << result.err;
    const auto parsed = base::json::Raw::parse(result.out);
    ASSERT_EQ(parsed.size(), kHardTexts.size());
    for (std::size_t i = 0; i < kHardTexts.size(); ++i) {
        const std::string& text = kHardTexts[i];
        SCOPED_TRACE(text);
        const auto& record = parsed[i];
        for (const char* key : {"id", "id_readable", "summary", "project", "parent", "content_sha256"}) {
            // The type matters as much as the text. Written without quotes, `yes` would load as
            // true in YAML 1.1, and `12:30` as a base-60 number, 12 * 60 + 30 = 750.
            ASSERT_TRUE(record[key].is_string()) << key << ": " << record[key].dump();
            EXPECT_EQ(record[key].get<std::string>(), text) << key;
        }
        EXPECT_EQ(record["tags"], base::json::Raw::array({text, text}));
        EXPECT_EQ(record["updated"], 7);
    }
}

TEST(ArticleFrontmatter, ReadsFencesAndBody) {
    struct Case {
        std::string text;
        std::string id;
        std::string body;
    };
    // The closing fence may end in carriage returns or in the end of the text. At most one blank
    // line after it is dropped, so a second one belongs to the body. An indented `---` is part of
    // the block text above it and does not close anything.
    const Case cases[] = {
        {"---\nid: a\n---", "a", ""},
        {"---\nid: a\n---\r\n\r\nbody", "a", "body"},
        {"---\r\nid: a\r\n---\r\r\n\nbody", "a", "body"},
        {"---\nid: a\n---\nbody\n", "a", "body\n"},
        {"---\nid: a\n---\n\n\nbody", "a", "\nbody"},
        {"---\nid: a\nsummary: |\n  ---\n---\n\nb", "a", "b"},
        {"---\n{}\n---\n\n", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const fm::ArticleFile file = fm::read(c.text);
        EXPECT_EQ(file.frontmatter.id, c.id);
        EXPECT_EQ(file.body, c.body);
    }
    // "---  " above is YAML content, not a fence; here it breaks the YAML.
    EXPECT_EQ(read_failure("---\nid: a\n---  \nx: [\n---\n").at(0), "parse YAML frontmatter");
}

TEST(ArticleFrontmatter, RefusesMissingFences) {
    const std::string opening =
        "missing opening `---` frontmatter fence; file was not produced by `qorm article pull`";
    const std::string closing = "missing closing `---` frontmatter fence";
    // The opening fence must be the first bytes of the text and fill its line: a byte order mark,
    // a blank line, a leading or trailing space or a fourth dash spoils it. A bare `---` with no
    // line break has no opening either, while `---\n` has one and lacks the closing fence.
    const std::pair<std::string, std::string> cases[] = {
        {"", opening},          {"---", opening},           {"\xEF\xBB\xBF---\nid: a\n---\n", opening},
        {"\n---\n---\n", opening}, {" ---\n---\n", opening}, {"----\n---\n", opening},
        {"--- \n---\n", opening},  {"---\n", closing},      {"---\r\n", closing},
        {"---\nid: a\n", closing}, {"---\nid: a\n----\n--- x\n", closing},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        // A fence error is a single message, without the `parse YAML frontmatter` context that
        // errors inside the block carry.
        EXPECT_EQ(read_failure(text), std::vector<std::string>{message});
    }
}

TEST(ArticleFrontmatter, ReadsTheKeysByTheirRules) {
    const fm::ArticleFile file = fm::read(
        "---\nid: 00123\nparent: null\nsummary:\nextra:\n  nested: {deep: [1, 2]}\ntags:\nupdated: -12\n---\n");
    // String fields keep the plain text, so `00123` keeps its zeros and `null` is the word. A key
    // with no value gives an empty text or list, and unknown keys are skipped together with
    // whatever is nested in them.
    EXPECT_EQ(file.frontmatter, (ArticleFrontmatter{"00123", "", "", "", "null", {}, -12, ""}));
    EXPECT_TRUE(fm::read("---\ntags: []\n---\n").frontmatter.tags.empty());
    // A number among the tags is kept as text. The time is the largest signed 64-bit value; one
    // more is refused below.
    EXPECT_EQ(fm::read("---\ntags: [a, 'yes', 3]\nupdated: 9223372036854775807\n---\n").frontmatter,
              (ArticleFrontmatter{"", "", "", "", "", {"a", "yes", "3"}, 9223372036854775807, ""}));

    // Refused are a block that is not a mapping, repeated keys and values of the wrong kind.
    // `updated:` needs a value although `tags:` does not. In the last entry, `--- ` with its
    // trailing space is no fence, so it starts a second YAML document inside the block.
    for (const char* yaml : {"", "# only a comment\n", "\n\n", "summary: a\nsummary: b\n", "- a\n", "just text\n",
                             "summary: [a]\n", "tags: a\n", "tags: [[a]]\n", "updated: '5'\n", "updated: 1.5\n",
                             "updated: 9223372036854775808\n", "updated:\n", "a: [\n", "a: 1\n--- \nb: 2\n"}) {
        SCOPED_TRACE(yaml);
        const auto chain = read_failure(fmt::format("---\n{}---\n", yaml));
        // The second message is the particular reason and is left open; only the shared context is
        // compared.
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0], "parse YAML frontmatter");
    }
}

TEST(ArticleFrontmatter, BodyBytesAndDigestAreKept) {
    const std::string crlf = "line one\r\nline two\r\n";
    const std::string lf = "line one\nline two\n";
    const fm::ArticleFile back = fm::read(fm::write(sample(), crlf));
    EXPECT_EQ(back.body, crlf);
    // The digest covers the raw bytes, so changing nothing but the line endings changes it.
    EXPECT_NE(fm::sha256_hex(crlf), fm::sha256_hex(lf));
}

TEST(ArticleFrontmatter, WriteRefusesTextThatIsNotUtf8) {
    ArticleFrontmatter record;
    // The byte 0xff never occurs in UTF-8, so the record cannot be written as YAML text.
    record.summary = "bad \xff";
    try {
        fm::write(record, "");
        ADD_FAILURE() << "write succeeded";
    } catch (const std::exception& error) {
        EXPECT_EQ(base::error_chain(error).at(0), "serialize frontmatter");
    }
}

}  // namespace
