/*
 * Checks how the set-field command settles on the type of a custom field. It first posts the value
 * as a single enum; when the tracker answers 400, it looks up the project's field settings and
 * posts once more if they name another type. The tests also cover blank input, the dry run and the
 * JSON envelope. The fake tracker's journal shows which requests went out and how many.
 */
#include "qorm/commands/issue/set_field.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm_test::IssueFixture;
using support::Match;
using support::Reply;

const std::string kFieldUpdate = "/api/issues/ABC-1?fields=idReadable,customFields(name,value(name))";
const std::string kFieldSettings = "/api/admin/projects/0-1/customFields?fields=$type,field(name)&$top=100&$skip=0";

// Builds the expected body for the value `Needs Review` in the field Review, so that two posts can
// differ in $type alone. The doubled braces are fmt's escape for literal ones.
std::string body(const std::string& type) {
    return fmt::format(R"({{"customFields":[{{"name":"Review","$type":"{}","value":{{"name":"Needs Review"}}}}]}})", type);
}

TEST(IssueSetField, RefusedTypeIsDiscoveredAndSentOnceMore) {
    IssueFixture f;
    // The replies are handed out in order: the first POST gets the 400 and the second gets the
    // 200.
    f.h.tracker.sequence("POST", kFieldUpdate, {Reply::status(400, "wrong type"), Reply::json(200, "{}")});
    // The settings path needs the project's internal id, so the short name ABC, taken from ABC-1,
    // has to be resolved to 0-1 first.
    f.h.tracker.on("GET", "/api/admin/projects", Reply::json(200, R"([{"id":"0-1","shortName":"ABC"}])"), Match::path);
    // State is listed first so that the type must be found by field name and not by position.
    // MultiEnumProjectCustomField then turns into MultiEnumIssueCustomField in the second post.
    f.h.tracker.on("GET", kFieldSettings,
                   Reply::json(200, R"([{"$type":"StateProjectCustomField","field":{"name":"State"}},)"
                                    R"({"$type":"MultiEnumProjectCustomField","field":{"name":"Review"}}])"));
    f.issue({IssueCommands::SetField{{.issue_id = "ABC-1", .field = "Review", .value = {"Needs", "Review"}}}});
    const auto posts = f.h.tracker.requests("POST", "/api/issues/ABC-1");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body, body("SingleEnumIssueCustomField"));
    EXPECT_EQ(posts[1].body, body("MultiEnumIssueCustomField"));
    EXPECT_EQ(f.h.tracker.requests("GET", "/api/admin/projects/0-1/customFields").size(), 1u);
    EXPECT_EQ(f.h.out.text(), "Review updated for ABC-1 -> Needs Review.\n");
}

TEST(IssueSetField, SameTypeDiscoveredFailsAfterOnePost) {
    IssueFixture f;
    f.h.tracker.on("POST", kFieldUpdate, Reply::status(400, "wrong value"));
    f.h.tracker.on("GET", "/api/admin/projects", Reply::json(200, R"([{"id":"0-1","shortName":"ABC"}])"), Match::path);
    // The settings name the type that was already tried, so another post would be identical; the
    // first 400 is reported instead.
    f.h.tracker.on("GET", kFieldSettings,
                   Reply::json(200, R"([{"$type":"SingleEnumProjectCustomField","field":{"name":"Review"}}])"));
    EXPECT_EQ(f.issue_fails({IssueCommands::SetField{{.issue_id = "ABC-1", .field = "Review", .value = {"x"}}}}),
              (std::vector<std::string>{"set Review on ABC-1",
                                        fmt::format("HTTP 400 from {}{}: wrong value", f.h.tracker.base_url(), kFieldUpdate)}));
    EXPECT_EQ(f.h.tracker.requests("POST", "/api/issues/ABC-1").size(), 1u);
    EXPECT_EQ(f.h.out.text(), "");
}

TEST(IssueSetField, ChecksEnvelopeAndDryRun) {
    IssueFixture f;
    // Field and value are both blank here but only the value is reported, so the value is checked
    // before the field name.
    EXPECT_EQ(f.issue_fails({IssueCommands::SetField{{.issue_id = "ABC-1", .field = " ", .value = {"  "}}}}),
              std::vector<std::string>{"value is required"});
    EXPECT_EQ(f.issue_fails({IssueCommands::SetField{{.issue_id = "ABC-1", .field = "\t", .value = {"x"}}}}),
              std::vector<std::string>{"field name is required"});
    f.h.mode(false, true);
    f.issue({IssueCommands::SetField{{.issue_id = "ABC-1", .field = "Review", .value = {"Needs", "Review"}}}});
    EXPECT_EQ(f.h.out.text(), "DRY-RUN: would set Review on ABC-1 to Needs Review.\n");
    f.h.out.clear();
    f.h.mode(true, true);
    f.issue({IssueCommands::SetField{{.issue_id = "ABC-1", .field = "Review", .value = {"x"}, .json = true}}});
    EXPECT_EQ(f.h.out.text(), "{\n  \"issue\": \"ABC-1\",\n  \"action\": \"set-field\",\n  \"field\": \"Review\",\n"
                              "  \"value\": \"x\",\n  \"dry_run\": true,\n  \"ok\": true\n}\n");
    // Neither the refusals nor the dry runs reached the tracker, not even to read the field
    // settings.
    EXPECT_TRUE(f.h.tracker.journal().empty());
}

}  // namespace
