/*
 * Checks reading and writing of sprints and agile boards. Both need an id and a name, and keys
 * they do not know are skipped. Sprints go through tables of texts for round and read_error, then
 * once through to_value directly. Boards are read as a list, where one bad element fails the whole
 * read.
 */
#include "quarnet/models/sprint.hpp"

#include <gtest/gtest.h>

#include "read_helpers.hpp"

namespace {

using base::json::read_text;
using quarnet::models::AgileBoard;
using quarnet::models::Sprint;
using record_test::read_error;
using record_test::round;

// The two times are written as null when unset, unlike an issue's resolved time, whose key
// disappears. Null is also accepted for a time on input, so the written form can be read back.
TEST(SprintRecord, MissingKeysAndTheirWrittenForm) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {R"({"id":"1-2","name":"Sprint 1"})",
         R"({"id":"1-2","name":"Sprint 1","isCurrent":false,"start":null,"finish":null,"archived":false})"},
        {R"(["1-2","Sprint 1"])",
         R"({"id":"1-2","name":"Sprint 1","isCurrent":false,"start":null,"finish":null,"archived":false})"},
        {R"({"id":"1","name":"S","start":null,"finish":1714550400000,"isCurrent":true})",
         R"({"id":"1","name":"S","isCurrent":true,"start":null,"finish":1714550400000,"archived":false})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round<Sprint>(c.text), c.written) << c.text;
    }
    // The parsed-value writer gives the same keys.
    const Sprint sprint{.id = "1", .name = "S", .start = 5};
    EXPECT_EQ(base::json::to_value(sprint).dump(),
              R"({"id":"1","name":"S","isCurrent":false,"start":5,"finish":null,"archived":false})");
}

TEST(SprintRecord, Errors) {
    struct Case {
        std::string text;
        std::string error;
    };
    // When id and name are both missing, id is the one reported. Null is refused for both
    // booleans. The number 1e3 is whole in value but is parsed as floating point, hence the 1000.0
    // in the message and the refusal.
    const Case cases[] = {
        {R"(["1"])", "invalid length 1, expected struct Sprint with 6 elements at line 1 column 5"},
        {R"({"name":"S","isCurrent":true,"archived":false})", "missing field `id` at line 1 column 46"},
        {R"({"isCurrent":true})", "missing field `id` at line 1 column 18"},
        {R"({"id":"1"})", "missing field `name` at line 1 column 10"},
        {R"({"id":"1","name":"S","isCurrent":null})", "invalid type: null, expected a boolean at line 1 column 37"},
        {R"({"id":"1","name":"S","archived":null})", "invalid type: null, expected a boolean at line 1 column 36"},
        {R"({"id":"1","name":"S","start":"2024"})", "invalid type: string \"2024\", expected i64 at line 1 column 35"},
        {R"({"id":"1","name":"S","finish":1e3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 33"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_error<Sprint>(c.text), c.error) << c.text;
    }
}

// The input gives name before id and the output puts id first, so order follows the record and not
// the text. The type and owner keys are dropped on the way.
TEST(AgileBoardRecord, ReadsSkippingOtherKeysAndFailsAListAsAWhole) {
    const auto boards = read_text<std::vector<AgileBoard>>(R"([{"$type":"Agile","name":"Team","id":"108-1","owner":{}}])");
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(base::json::write_pretty(boards), "[\n  {\n    \"id\": \"108-1\",\n    \"name\": \"Team\"\n  }\n]");
    EXPECT_EQ(read_error<std::vector<AgileBoard>>(R"([{"id":"1","name":"A"},{"id":"2"}])"),
              "missing field `name` at line 1 column 33");
    EXPECT_EQ(read_error<AgileBoard>(R"(["x"])"), "invalid length 1, expected struct AgileBoard with 2 elements at line 1 column 5");
}

}  // namespace
