/*
 * Pins how articles are read from and written to JSON. No key is required, so an empty object is a
 * valid article, but a key that is present must still have an acceptable type. The tests cover
 * defaults and written key order, then exact error messages, then lists, where one bad element
 * fails the read.
 */
#include "quarnet/models/article.hpp"

#include <gtest/gtest.h>

#include "read_helpers.hpp"

namespace {

using base::json::read_text;
using quarnet::models::Article;
using record_test::read_error;
using record_test::round;

// Shared expected output for inputs that carry no information. Key order matters, since the
// comparison is on the text.
const std::string kEmptyArticle =
    R"({"id":"","idReadable":"","summary":"","content":"","updated":0,"created":0,"hasChildren":false,)"
    R"("parentArticle":null,"project":null,"tags":[],"visibility":null,"reporter":null})";

TEST(ArticleRecord, EveryFieldMayBeMissingAndAllTwelveKeysAreWritten) {
    struct Case {
        std::string text;
        std::string written;
    };
    // Null counts as absent for content, tags, visibility and parentArticle. An empty project
    // object is not the same as none: it is written as an object with empty strings, while an
    // absent project stays null. Visibility is kept as raw JSON, so unknown keys such as x
    // survive.
    const Case cases[] = {
        {"{}", kEmptyArticle},
        {R"({"content":null,"tags":null,"visibility":null,"parentArticle":null})", kEmptyArticle},
        {R"(["", ""])", kEmptyArticle},
        {R"({"id":"1","idReadable":"KB-A-1","summary":"S","updated":1700000000000,)"
         R"("parentArticle":{"idReadable":"KB-A-0"},"project":{}})",
         R"({"id":"1","idReadable":"KB-A-1","summary":"S","content":"","updated":1700000000000,"created":0,)"
         R"("hasChildren":false,"parentArticle":{"id":"","idReadable":"KB-A-0","summary":""},)"
         R"("project":{"id":"","shortName":"","name":""},"tags":[],"visibility":null,"reporter":null})"},
        {R"({"tags":[{"id":"t1"}],"visibility":{"$type":"Limited","permittedGroups":[{"name":"a"}],"x":[1,2.5]},)"
         R"("reporter":{"login":"jo"}})",
         R"({"id":"","idReadable":"","summary":"","content":"","updated":0,"created":0,"hasChildren":false,)"
         R"("parentArticle":null,"project":null,"tags":[{"id":"t1","name":""}],)"
         R"("visibility":{"$type":"Limited","permittedGroups":[{"name":"a"}],"x":[1,2.5]},)"
         R"("reporter":{"login":"jo","fullName":""}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round<Article>(c.text), c.written) << c.text;
    }
    // Visibility has no fixed shape, so even a bare number is stored.
    EXPECT_EQ(read_text<Article>(R"({"visibility":3})").visibility, 3);
    // In the positional form the second element is idReadable, matching the written key order.
    EXPECT_EQ(read_text<Article>(R"(["a","KB-1"])").id_readable, "KB-1");
}

TEST(ArticleRecord, Errors) {
    struct Case {
        std::string text;
        std::string error;
    };
    // 9223372036854775808 is one above the largest i64, so it is refused rather than wrapped. A
    // repeated id fails even when both values agree. "nul," breaks at the comma in column 15,
    // while "nu" simply runs out of input and gives the EOF message. The last row has thirteen
    // elements for twelve fields, so the extra 1 at column 49 is reported as trailing.
    const Case cases[] = {
        {R"({"content":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
        {R"({"updated":null})", "invalid type: null, expected i64 at line 1 column 15"},
        {R"({"created":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
        {R"({"hasChildren":null})", "invalid type: null, expected a boolean at line 1 column 19"},
        {R"({"tags":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
        {R"({"tags":[{"id":"a","id":"a"}]})", "duplicate field `id` at line 1 column 23"},
        {R"({"project":"P"})", "invalid type: string \"P\", expected struct ArticleProjectRef at line 1 column 14"},
        {R"({"reporter":true})", "invalid type: boolean `true`, expected struct Author at line 1 column 16"},
        {R"({"summary":nul,"id":"1"})", "expected ident at line 1 column 15"},
        {R"({"summary":nu)", "EOF while parsing a value at line 1 column 13"},
        {R"(["","","","",0,0,false,null,null,null,null,null,1])", "trailing characters at line 1 column 49"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_error<Article>(c.text), c.error) << c.text;
    }
}

TEST(ArticleRecord, Lists) {
    EXPECT_TRUE(read_text<std::vector<Article>>("[]").empty());
    // The valid first element does not rescue the list: the read reports the error from the
    // second.
    EXPECT_EQ(read_error<std::vector<Article>>(R"([{"id":"1"},{"updated":"x"}])"),
              "invalid type: string \"x\", expected i64 at line 1 column 26");
}

}  // namespace
