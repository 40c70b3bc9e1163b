/*
 * Pins the JSON form of activity records: text is read into the model and written back, and the
 * result must match exactly, with defaults filled in and keys in a fixed order. A second test pins
 * the error text and column for refused input. Both rely on the shared round and read_error
 * helpers.
 */
#include "quarnet/models/activity.hpp"

#include <gtest/gtest.h>

#include "read_helpers.hpp"

namespace {

using base::json::read_text;
using quarnet::models::Activity;
using quarnet::models::ActivityField;
using record_test::read_error;
using record_test::round;

TEST(ActivityRecord, ReadingAndKeysWritten) {
    struct Case {
        std::string text;
        std::string written;
    };
    // Only id has to be present. The top-level $type is dropped on writing, while added and
    // removed hold arbitrary JSON and keep their own $type, key order and number form. The last
    // row is the positional form: "1-4" is id, 5 timestamp, ["jo"] an author with only a login, []
    // a default category, and removed, past the end of the array, becomes null.
    const Case cases[] = {
        {R"({"id":"1-1"})",
         R"({"id":"1-1","timestamp":0,"author":{"login":"","fullName":""},"category":{"id":""},)"
         R"("field":null,"added":null,"removed":null})"},
        {R"({"$type":"CustomFieldActivityItem","id":"1-2","field":{"name":"State"},"category":{"id":"CustomFieldCategory"},)"
         R"("added":[{"$type":"StateBundleElement","name":"Done","id":"3"}],"removed":1.25})",
         R"({"id":"1-2","timestamp":0,"author":{"login":"","fullName":""},"category":{"id":"CustomFieldCategory"},)"
         R"("field":{"name":"State","customField":null},)"
         R"("added":[{"$type":"StateBundleElement","name":"Done","id":"3"}],"removed":1.25})"},
        {R"({"id":"1-3","field":null,"added":"text","removed":[]})",
         R"({"id":"1-3","timestamp":0,"author":{"login":"","fullName":""},"category":{"id":""},)"
         R"("field":null,"added":"text","removed":[]})"},
        {R"(["1-4",5,["jo"],[],{"name":null,"customField":{"name":"Priority"}},true])",
         R"({"id":"1-4","timestamp":5,"author":{"login":"jo","fullName":""},"category":{"id":""},)"
         R"("field":{"name":"","customField":{"name":"Priority"}},"added":true,"removed":null})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round<Activity>(c.text), c.written) << c.text;
        const auto first = read_text<Activity>(c.text);
        // Reading back the pretty-printed text shows that layout does not matter and that the
        // defaults written out lead to an equal record.
        EXPECT_EQ(read_text<Activity>(base::json::write_pretty(first)), first);
    }
    // An empty array is accepted here because no member of the field record is required, unlike
    // Activity, where it fails for want of an id.
    EXPECT_EQ(read_text<ActivityField>("[]"), ActivityField{});
}

TEST(ActivityRecord, Errors) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Null is accepted for field but refused for author, category and timestamp, so leaving a key
    // out and sending null are different things. A missing id is only noticed at the closing
    // brace, hence column 15, whereas a repeated key fails at the key itself, before its value is
    // read.
    const Case cases[] = {
        {"[]", "invalid length 0, expected struct Activity with 7 elements at line 1 column 2"},
        {R"({"timestamp":1})", "missing field `id` at line 1 column 15"},
        {R"({"id":"1","category":null})", "invalid type: null, expected struct ActivityCategory at line 1 column 25"},
        {R"({"id":"1","author":null})", "invalid type: null, expected struct Author at line 1 column 23"},
        {R"({"id":"1","timestamp":null})", "invalid type: null, expected i64 at line 1 column 26"},
        {R"({"id":"1","field":{"customField":7}})", "invalid type: integer `7`, expected struct ActivityCustomFieldRef at line 1 column 34"},
        {R"({"id":"1","category":{"id":"a","id":"b"}})", "duplicate field `id` at line 1 column 35"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_error<Activity>(c.text), c.error) << c.text;
    }
    // Columns count from the start of the whole text, so the bad null in the second element ends
    // at 37.
    EXPECT_EQ(read_error<std::vector<Activity>>(R"([{"id":"1"},{"id":"2","category":null}])"),
              "invalid type: null, expected struct ActivityCategory at line 1 column 37");
}

}  // namespace
