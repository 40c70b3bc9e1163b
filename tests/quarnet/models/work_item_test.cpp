/*
 * Checks work items with their nested duration and author, in a form without an id and a full form
 * with one, plus two slim reply records. Missing members fall back to zero or empty text at each
 * level, and the output still carries all keys. Null is treated much more strictly than a missing
 * key, and the error table pins where that line runs.
 */
#include "quarnet/api/records.hpp"
#include "quarnet/models/work_item.hpp"

#include <gtest/gtest.h>

#include "read_helpers.hpp"

namespace {

using base::json::read_text;
using quarnet::models::WorkItem;
using quarnet::models::WorkItemFull;
using record_test::read_error;
using record_test::round;

// The full form differs only by a leading id. Negative minutes pass through unchanged, so code
// that sums durations cannot count on values of zero or more.
TEST(WorkItemRecord, ReadingAndKeysWritten) {
    EXPECT_EQ(round<WorkItem>("{}"),
              R"({"date":0,"duration":{"minutes":0,"presentation":""},"author":{"login":"","fullName":""},"text":""})");
    EXPECT_EQ(round<WorkItemFull>("{}"),
              R"({"id":"","date":0,"duration":{"minutes":0,"presentation":""},"author":{"login":"","fullName":""},"text":""})");
    EXPECT_EQ(round<WorkItemFull>(R"({"$type":"IssueWorkItem","text":"fix","author":{"login":"jo"},)"
                                  R"("duration":{"minutes":-90},"id":"9-1","date":1714521600000})"),
              R"({"id":"9-1","date":1714521600000,"duration":{"minutes":-90,"presentation":""},)"
              R"("author":{"login":"jo","fullName":""},"text":"fix"})");
    // Positions nest: 5 is the date, the first inner array gives minutes and presentation, the
    // second login and full name, and the text comes last.
    EXPECT_EQ(round<WorkItem>(R"([5,[30,"30m"],["jo","Jo"],"t"])"),
              R"({"date":5,"duration":{"minutes":30,"presentation":"30m"},"author":{"login":"jo","fullName":"Jo"},"text":"t"})");
}

TEST(WorkItemRecord, NullIsRefusedEverywhereButInsideTheAuthor) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The last case proves that a null login is accepted: reading gets past it and stops only at
    // the second text key, which ends at column 43.
    const Case cases[] = {
        {R"([{"text":"a"},{"text":null}])", "invalid type: null, expected a string at line 1 column 26"},
        {R"([{"duration":null}])", "invalid type: null, expected struct WorkDuration at line 1 column 17"},
        {R"([{"duration":{"presentation":null}}])", "invalid type: null, expected a string at line 1 column 33"},
        {R"([{"date":null}])", "invalid type: null, expected i64 at line 1 column 13"},
        {R"([{"author":null}])", "invalid type: null, expected struct Author at line 1 column 15"},
        {R"([{"author":{"login":null},"text":"x","text":"x"}])", "duplicate field `text` at line 1 column 43"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_error<std::vector<WorkItem>>(c.text), c.error) << c.text;
    }
    EXPECT_EQ(read_error<WorkItemFull>(R"({"id":null})"), "invalid type: null, expected a string at line 1 column 10");
}

// The updated key is skipped whatever its shape, here a string and then an object. Only the id is
// required, although the message for an empty array names both elements.
TEST(WorkCheckReplyRecords, AssignedIssueAndWorkItemDate) {
    using quarnet::api::AssignedIssue;
    using quarnet::api::WorkItemDateOnly;
    const auto rows = read_text<std::vector<AssignedIssue>>(
        R"([{"idReadable":"A-1","updated":"whatever"},{"idReadable":"A-2","summary":"s","updated":{"x":[1]}}])");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].summary, "");
    EXPECT_EQ(rows[1].summary, "s");
    EXPECT_EQ(read_error<std::vector<AssignedIssue>>(R"([{"summary":"s"}])"), "missing field `idReadable` at line 1 column 16");
    EXPECT_EQ(read_error<AssignedIssue>("[]"), "invalid length 0, expected struct AssignedIssue with 2 elements at line 1 column 2");
    // A missing date reads as 0, which is also what the instant 1970-01-01 00:00 UTC would give,
    // so the two cannot be told apart afterwards.
    EXPECT_EQ(read_text<WorkItemDateOnly>("{}").date, 0);
    EXPECT_EQ(read_text<std::vector<WorkItemDateOnly>>(R"([{"date":86400000}])").at(0).date, 86400000);
}

}  // namespace
