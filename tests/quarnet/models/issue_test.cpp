/*
 * Checks how an issue, its custom fields and its bundle values are read from JSON and written
 * back. Most cases are table driven: round reads a text and writes it compactly, and read_error
 * captures the message of a failed read. Together they fix which keys may be missing, which may be
 * null, and which are left out on writing. Values that were already parsed take a separate path
 * through read_value, whose errors carry no position.
 */
#include "quarnet/api/records.hpp"
#include "quarnet/models/issue.hpp"

#include <gtest/gtest.h>

#include "read_helpers.hpp"

namespace {

using base::json::read_text;
using quarnet::models::BundleValue;
using quarnet::models::CustomField;
using quarnet::models::Issue;
using record_test::compact;
using record_test::read_error;
using record_test::round;

// The unset resolved time and the empty sprint list are left out, whereas customFields stays as an
// empty list. Comparing with a literal Issue also proves that reading changed no other member from
// its default.
TEST(IssueRecord, OnlyTheIdGivesAnEmptyIssueWrittenWithFourKeys) {
    const auto issue = read_text<Issue>(R"({"idReadable":"DEMO-1"})");
    EXPECT_EQ(issue, (Issue{.id_readable = "DEMO-1"}));
    EXPECT_EQ(base::json::write_pretty(issue),
              "{\n"
              "  \"idReadable\": \"DEMO-1\",\n"
              "  \"summary\": \"\",\n"
              "  \"description\": \"\",\n"
              "  \"customFields\": []\n"
              "}");
}

TEST(IssueRecord, ReadingAndWritingRules) {
    struct Case {
        std::string text;
        std::string written;
    };
    // Null is accepted for description and resolved, turning into an empty string and a missing
    // key. The third case gives its keys in another order and still gets the fixed output order;
    // its custom field has no value and is written with null, and its sprint is filled up with
    // defaults.
    const Case cases[] = {
        {R"({"idReadable":"A-1","description":null,"resolved":null})",
         R"({"idReadable":"A-1","summary":"","description":"","customFields":[]})"},
        {R"({"idReadable":"A-1","resolved":1714550400000,"assignee":{"login":"x"}})",
         R"({"idReadable":"A-1","summary":"","description":"","resolved":1714550400000,"customFields":[]})"},
        {R"({"sprints":[{"id":"s","name":"S1"}],"customFields":[{"name":"State"}],"idReadable":"A-1"})",
         R"({"idReadable":"A-1","summary":"","description":"","customFields":[{"name":"State","value":null}],)"
         R"("sprints":[{"id":"s","name":"S1","isCurrent":false,"start":null,"finish":null,"archived":false}]})"},
        // The value is kept exactly, members no consumer looks at included.
        {R"({"idReadable":"A-1","customFields":[{"value":{"$type":"StateBundleElement","name":"Open",)"
         R"("presentation":"Open","color":{"id":"4"}},"name":"State"}]})",
         R"({"idReadable":"A-1","summary":"","description":"","customFields":[{"name":"State","value":)"
         R"({"$type":"StateBundleElement","name":"Open","presentation":"Open","color":{"id":"4"}}}]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round<Issue>(c.text), c.written) << c.text;
    }
}

// Unlike description, the lists and a custom field's name refuse null. Key matching is case
// sensitive, so IdReadable counts as unknown and the required id is then reported missing.
TEST(IssueRecord, Errors) {
    struct Case {
        std::string text;
        std::string error;
    };
    // A duplicate key fails as soon as its name is read, even with an equal value: the second
    // summary key ends at column 43. In the last case the fifth position holds the custom fields,
    // and the empty array inside it, closing at column 23, is a field with no elements.
    const Case cases[] = {
        {R"({"IdReadable":"A-1"})", "missing field `idReadable` at line 1 column 20"},
        {R"({"idReadable":"A-1","resolved":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 34"},
        {R"({"idReadable":"A-1","customFields":null})", "invalid type: null, expected a sequence at line 1 column 39"},
        {R"({"idReadable":"A-1","sprints":null})", "invalid type: null, expected a sequence at line 1 column 34"},
        {R"({"idReadable":"A-1","customFields":[{"name":null}]})",
         "invalid type: null, expected a string at line 1 column 48"},
        {R"({"idReadable":"A-1","customFields":[{"value":1}]})", "missing field `name` at line 1 column 47"},
        {R"({"idReadable":"A-1","summary":"a","summary":"a"})", "duplicate field `summary` at line 1 column 43"},
        {R"("A-1")", "invalid type: string \"A-1\", expected struct Issue at line 1 column 5"},
        {"[]", "invalid length 0, expected struct Issue with 6 elements at line 1 column 2"},
        {R"(["A-1","s","d",null,[[]]])", "invalid length 0, expected struct CustomField with 2 elements at line 1 column 23"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_error<Issue>(c.text), c.error) << c.text;
    }
    // A good first issue does not rescue the list: the second one lacks its id, and the error
    // points at its closing brace.
    EXPECT_EQ(read_error<std::vector<Issue>>(R"([{"idReadable":"A-1"},{"summary":"x"}])"),
              "missing field `idReadable` at line 1 column 37");
}

// The nested value keeps its own key order, with name before id, and is not sorted. A field built
// from a name alone holds JSON null, which is written out instead of dropping the key.
TEST(IssueRecord, CustomFieldWritesTheSameValueBothWays) {
    const CustomField field{"Priority", base::json::Raw::parse(R"({"name":"High","id":"1"})")};
    EXPECT_EQ(compact(field), R"({"name":"Priority","value":{"name":"High","id":"1"}})");
    EXPECT_EQ(compact(CustomField{"Due"}), R"({"name":"Due","value":null})");
}

// Null is tolerated for the name, which becomes an empty string, but not for the boolean. The
// message ends without a line and column because the input is a parsed value, not text. An empty
// array gives a default record, as no member is required.
TEST(BundleValueRecord, ReadFromParsedValues) {
    using base::json::Raw;
    EXPECT_EQ(compact(base::json::read_value<BundleValue>(Raw::parse(R"({"name":null,"$type":"x"})"))),
              R"({"name":"","description":"","isResolved":false})");
    EXPECT_EQ(base::json::read_value<BundleValue>(Raw::array()), BundleValue{});
    EXPECT_EQ(record_test::read_value_error<BundleValue>(Raw::parse(R"({"name":"Done","isResolved":null})")),
              "invalid type: null, expected a boolean");
}

// With no required member, an empty array is as good as an empty object here, while the same text
// fails for Issue. Leaving the key out is fine, but giving it as null is not.
TEST(CustomFieldsOnlyRecord, EmptyObjectGivesNoFieldsAndNullIsAnError) {
    using quarnet::api::CustomFieldsOnly;
    EXPECT_TRUE(read_text<CustomFieldsOnly>("{}").custom_fields.empty());
    EXPECT_TRUE(read_text<CustomFieldsOnly>("[]").custom_fields.empty());
    EXPECT_EQ(read_text<CustomFieldsOnly>(R"({"customFields":[{"name":"A","value":3}]})").custom_fields.size(), 1u);
    EXPECT_EQ(read_error<CustomFieldsOnly>(R"({"customFields":null})"),
              "invalid type: null, expected a sequence at line 1 column 20");
    EXPECT_EQ(read_error<CustomFieldsOnly>("5"), "invalid type: integer `5`, expected struct CustomFieldsOnly at line 1 column 1");
}

}  // namespace
