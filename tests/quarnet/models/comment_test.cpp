/*
 * Covers two records that travel as JSON, issue comments and attachments, by round trip and by
 * exact error text. Both require an id and fill other missing keys with defaults, but they treat
 * null differently: a comment accepts it for its times and text, an attachment refuses it for size
 * and mimeType.
 */
#include "quarnet/models/comment.hpp"

#include <gtest/gtest.h>

#include "read_helpers.hpp"

namespace {

using base::json::read_text;
using quarnet::models::Attachment;
using quarnet::models::IssueComment;
using record_test::read_error;
using record_test::round;

TEST(IssueCommentRecord, ReadingAndKeysWritten) {
    struct Case {
        std::string text;
        std::string written;
    };
    // Missing times stay null instead of becoming 0, so an unknown time can be told from a real
    // one. Null text turns into an empty string, and the top-level $type is not written back.
    const Case cases[] = {
        {R"({"id":"4-1"})", R"({"id":"4-1","created":null,"updated":null,"text":"","author":{"login":"","fullName":""}})"},
        {R"({"$type":"IssueComment","id":"4-1","text":null,"created":null,"updated":17})",
         R"({"id":"4-1","created":null,"updated":17,"text":"","author":{"login":"","fullName":""}})"},
        {R"(["4-1"])", R"({"id":"4-1","created":null,"updated":null,"text":"","author":{"login":"","fullName":""}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round<IssueComment>(c.text), c.written) << c.text;
    }
    // The initialiser is positional, so it depends on the member order id, created, updated, text,
    // author. The line break in the text has to be escaped on writing and restored on reading for
    // the records to compare equal.
    const IssueComment comment{"4-2", 1, std::nullopt, "line\nnext", {"jo", "Jo Doe"}};
    EXPECT_EQ(read_text<IssueComment>(base::json::write_pretty(comment)), comment);
    EXPECT_EQ(read_error<IssueComment>("[]"), "invalid length 0, expected struct IssueComment with 5 elements at line 1 column 2");
    EXPECT_EQ(read_error<IssueComment>(R"({"id":"1","created":"x"})"),
              "invalid type: string \"x\", expected i64 at line 1 column 23");
    EXPECT_EQ(read_error<IssueComment>(R"({"id":"1","author":"jo"})"),
              "invalid type: string \"jo\", expected struct Author at line 1 column 23");
}

TEST(AttachmentRecord, ReadingAndKeysWritten) {
    EXPECT_EQ(round<Attachment>(R"({"id":"8-1"})"),
              R"({"id":"8-1","name":"","url":"","size":0,"mimeType":"","created":0,"author":{"login":"","fullName":""}})");
    // Size is signed and has no lower bound on reading, so -1 comes through unchanged.
    EXPECT_EQ(read_text<Attachment>(R"({"id":"8-1","size":-1})").size, -1);
    // Whitespace around and inside the brackets is skipped, and an empty list is written without a
    // line break even by the pretty writer.
    EXPECT_EQ(base::json::write_pretty(read_text<std::vector<Attachment>>(" [ ] ")), "[]");
    const Attachment file{"8-2", "a.png", "/files/8-2?sign=x", 42, "image/png", 1700000000000, {"jo", ""}};
    EXPECT_EQ(read_text<Attachment>(base::json::write_pretty(file)), file);
}

TEST(AttachmentRecord, NullIsRefusedAndFailsTheWholeList) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The first row has a good element before the bad one, and the read still ends in an error. A
    // fraction such as 1.5 is refused for an integer field, not rounded.
    const Case cases[] = {
        {R"([{"id":"1"},{"id":"2","size":null}])", "invalid type: null, expected i64 at line 1 column 33"},
        {R"([{"id":"1","mimeType":null}])", "invalid type: null, expected a string at line 1 column 26"},
        {R"([{"id":"1","created":1.5}])", "invalid type: floating point `1.5`, expected i64 at line 1 column 24"},
        {R"([{"name":"a"}])", "missing field `id` at line 1 column 13"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_error<std::vector<Attachment>>(c.text), c.error) << c.text;
    }
}

}  // namespace
