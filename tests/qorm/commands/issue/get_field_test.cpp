/*
 * Checks how one custom field of an issue is fetched, picked by name and printed, either as a line
 * of text or as a JSON object with the raw value beside it. A shared helper serves a fixed set of
 * fields with awkward values, and the last test calls the type lookup directly without a tracker.
 */
#include "qorm/commands/issue/get_field.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm::commands::issue::get_field::value_type;
using qorm_test::IssueFixture;
using support::Reply;
using Raw = base::json::Raw;

const std::string kCustomFieldsPath =
    "/api/issues/ABC-1?fields=customFields(name,value($type,name,presentation,fullName,login,minutes,text))";

// Priority appears twice, and the tests expect the first one, Major, to win. Its empty
// presentation must be passed over in favour of the name.
void serve_custom_fields(IssueFixture& f) {
    f.h.tracker.on("GET", kCustomFieldsPath,
                   Reply::json(200, R"({"customFields":[)"
                                    R"({"name":"Priority","value":{"$type":"EnumBundleElement","name":"Major","presentation":""}},)"
                                    R"({"name":"Priority","value":{"name":"Second"}},)"
                                    R"({"name":"Assignees","value":[{"fullName":"Ann A"},{"fullName":"Bob B"}]},)"
                                    R"({"name":"Due","value":null},)"
                                    R"({"name":"Points","value":3},)"
                                    R"({"name":"Odd","value":{"id":"1"}}]})"));
}

TEST(IssueGetField, ValueLines) {
    // Lists are joined with a comma and a space, null gives a blank line, and an object with no
    // usable text, such as Odd, is printed as compact JSON.
    const std::pair<const char*, const char*> rows[] = {
        {"Priority", "Major\n"}, {"Assignees", "Ann A, Bob B\n"}, {"Due", "\n"}, {"Points", "3\n"}, {"Odd", "{\"id\":\"1\"}\n"},
    };
    for (const auto& [field, line] : rows) {
        IssueFixture f;
        serve_custom_fields(f);
        // Quiet and dry-run are both on, yet the value is still fetched and printed because this
        // is a read.
        f.h.mode(true, true);
        f.issue({IssueCommands::GetField{{.issue_id = "ABC-1", .field = field}}});
        EXPECT_EQ(f.h.out.text(), line) << field;
    }
}

TEST(IssueGetField, Json) {
    IssueFixture f;
    serve_custom_fields(f);
    f.issue({IssueCommands::GetField{{.issue_id = "ABC-1", .field = "Priority", .json = true}}});
    EXPECT_EQ(f.h.out.text(),
              "{\n  \"field\": \"Priority\",\n  \"value\": \"Major\",\n  \"type\": \"EnumBundleElement\",\n"
              "  \"raw\": {\n    \"$type\": \"EnumBundleElement\",\n    \"name\": \"Major\",\n    \"presentation\": \"\"\n  }\n}\n");
    f.h.out.clear();
    f.issue({IssueCommands::GetField{{.issue_id = "ABC-1", .field = "Due", .json = true}}});
    // For a null field the value stays null, not an empty string, and the type is empty.
    EXPECT_EQ(f.h.out.text(), "{\n  \"field\": \"Due\",\n  \"value\": null,\n  \"type\": \"\",\n  \"raw\": null\n}\n");
}

TEST(IssueGetField, NotFoundAndFetchFailure) {
    IssueFixture f;
    serve_custom_fields(f);
    // Names must match exactly: a different case, a trailing space or an empty name finds nothing.
    for (const char* field : {"priority", "Priority ", ""}) {
        EXPECT_EQ(f.issue_fails({IssueCommands::GetField{{.issue_id = "ABC-1", .field = field}}}),
                  std::vector<std::string>{fmt::format("custom field '{}' not found on ABC-1", field)});
    }
    // Registering the same route again replaces the earlier reply, so the fetch now fails.
    f.h.tracker.on("GET", kCustomFieldsPath, Reply::status(404, "none"));
    EXPECT_EQ(f.issue_fails({IssueCommands::GetField{{.issue_id = "ABC-1", .field = "Priority"}}}).at(0),
              "fetch custom fields");
    EXPECT_EQ(f.h.out.text(), "");
}

TEST(IssueGetField, ValueType) {
    // A type is reported for an object whose $type is a string. A number there, a list of typed
    // objects or null gives an empty string.
    EXPECT_EQ(value_type(Raw::parse(R"({"$type":"User"})")), "User");
    EXPECT_EQ(value_type(Raw::parse(R"({"$type":1})")), "");
    EXPECT_EQ(value_type(Raw::parse(R"([{"$type":"User"}])")), "");
    EXPECT_EQ(value_type(Raw()), "");
}

}  // namespace
