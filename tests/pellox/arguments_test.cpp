// Reading tool arguments into their records, the reading errors as the
// caller sees them, the published schemas and the log summaries.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "mcp/tools.hpp"
#include "pellox/server.hpp"
#include "pellox/tools/agile.hpp"
#include "pellox/tools/articles.hpp"
#include "pellox/tools/comments.hpp"
#include "pellox/tools/issues.hpp"
#include "pellox/tools/projects.hpp"
#include "pellox/tools/users.hpp"
#include "pellox/tools/work_items.hpp"

namespace {

using base::json::Raw;
namespace t = pellox::tools;

// The reading outcome: "ok" or the error message the caller gets. The
// arguments come out of a message, read by the message reader.
template <class Args>
std::string outcome(const std::string& arguments) {
    // The record itself is dropped: only whether reading throws matters here, and
    // ValuesReachTheRecordUnchanged looks at values. An exception other than McpError passes
    // through and fails the test.
    try {
        mcp::read_arguments<Args>(base::json::read_message(arguments));
        return "ok";
    } catch (const mcp::McpError& error) {
        // JSON-RPC's code for invalid params. A wrong code is reported here without ending the
        // function, so the message still gets compared by the caller.
        EXPECT_EQ(error.code(), -32602);
        return error.message();
    }
}

// One row of a table test, used both by ErrorTable, where read gives an outcome, and by
// EveryRecordFullAndBare, where it gives a log summary. Both kinds of function take JSON text and
// return text, so rows for different records fit in one vector.
struct Case {
    // Shown when the row fails. The rows pass string literals, so the pointer stays valid.
    const char* label;
    // An instantiation of outcome or summary_of: the record type is fixed by the template argument
    // and no longer shows in this type.
    std::function<std::string(const std::string&)> read;
    std::string arguments;
    std::string expected;
};

// Compares whole messages, so a change of wording or punctuation fails a row too. The records were
// picked by their field types: required text, optional and required u32, i64 and a list of texts.
TEST(ArgumentReading, ErrorTable) {
    const auto get_issue = outcome<t::issues::GetIssueArgs>;
    // The fields of this record are optional, so null counts as absent. For the required minutes
    // of AddWorkItemArgs, null is an invalid type instead.
    const auto search = outcome<t::issues::SearchIssuesArgs>;
    // Two required fields show the order of the checks: {} is reported for issue_id, and only once
    // that is given does the message name minutes.
    const auto work = outcome<t::work_items::AddWorkItemArgs>;
    // minutes_per_day is a signed 64-bit number: -480 reads, while 9223372036854775808 and
    // -9223372036854775809 each lie one past an end of the range.
    const auto timeline = outcome<t::issues::TimelineArgs>;
    const auto activities = outcome<t::issues::ActivitiesArgs>;
    // The start of every error in the table; a row without it expects "ok".
    const std::string p = "failed to deserialize parameters: ";
    // A number written with a fraction or an exponent is an invalid type, even 5.0. A whole number
    // out of range is an invalid value, quoted with the digits as sent, even past 64 bits:
    // 4294967295 is the greatest u32, so 4294967296 fails by one. -0 reads as 0. Of two members
    // with one name the last counts, so the 5 before "PROJ-1" does no harm. A wrong type is
    // reported ahead of a missing field: {"minutes":"x"} complains of minutes although issue_id is
    // absent.
    const std::vector<Case> cases = {
        {"extra member ignored", get_issue, R"({"issue_id":"PROJ-1","extra":true})", "ok"},
        {"name compared exactly", get_issue, R"({"Issue_Id":"PROJ-1"})", p + "missing field `issue_id`"},
        {"empty object", get_issue, "{}", p + "missing field `issue_id`"},
        {"integer for text", get_issue, R"({"issue_id":5})", p + "invalid type: integer `5`, expected a string"},
        {"null for text", get_issue, R"({"issue_id":null})", p + "invalid type: null, expected a string"},
        {"array for text", get_issue, R"({"issue_id":[1]})", p + "invalid type: sequence, expected a string"},
        {"object for text", get_issue, R"({"issue_id":{}})", p + "invalid type: map, expected a string"},
        {"later duplicate wins", get_issue, R"({"issue_id":5,"issue_id":"PROJ-1"})", "ok"},
        {"string for u32", search, R"({"top":"5"})", p + R"(invalid type: string "5", expected u32)"},
        {"fraction for u32", search, R"({"top":1.5})", p + "invalid type: floating point `1.5`, expected u32"},
        {"whole fraction for u32", search, R"({"top":5.0})", p + "invalid type: floating point `5.0`, expected u32"},
        {"negative u32", search, R"({"top":-1})", p + "invalid value: integer `-1`, expected u32"},
        {"u32 overflow", search, R"({"top":4294967296})", p + "invalid value: integer `4294967296`, expected u32"},
        {"u32 maximum", search, R"({"top":4294967295})", "ok"},
        {"minus zero is the integer 0", search, R"({"top":-0})", "ok"},
        {"u32 beyond 64 bits", search, R"({"top":18446744073709551616})",
         p + "invalid value: integer `18446744073709551616`, expected u32"},
        {"u32 far below 64 bits", search, R"({"top":-99999999999999999999})",
         p + "invalid value: integer `-99999999999999999999`, expected u32"},
        {"fraction beyond a double", search, R"({"top":1e400})",
         p + "invalid type: floating point `1e400`, expected u32"},
        {"fraction beyond a double for text", get_issue, R"({"issue_id":-1e400})",
         p + "invalid type: floating point `-1e400`, expected a string"},
        {"unread member beyond a double", get_issue, R"({"issue_id":"A-1","x":1e400})", "ok"},
        {"nulls are absent", search, R"({"top":null,"skip":null,"query":null})", "ok"},
        {"limit 10.5", activities, R"({"issue_id":"A-1","limit":10.5})",
         p + "invalid type: floating point `10.5`, expected u32"},
        {"missing first required", work, "{}", p + "missing field `issue_id`"},
        {"missing second required", work, R"({"issue_id":"A-1"})", p + "missing field `minutes`"},
        {"null required u32", work, R"({"issue_id":"A-1","minutes":null})", p + "invalid type: null, expected u32"},
        {"type error before missing", work, R"({"minutes":"x"})", p + R"(invalid type: string "x", expected u32)"},
        {"zero minutes read", work, R"({"issue_id":"A-1","minutes":0,"description":""})", "ok"},
        {"negative i64", timeline, R"({"minutes_per_day":-480})", "ok"},
        {"i64 overflow", timeline, R"({"minutes_per_day":9223372036854775808})",
         p + "invalid value: integer `9223372036854775808`, expected i64"},
        {"i64 below its range", timeline, R"({"minutes_per_day":-9223372036854775809})",
         p + "invalid value: integer `-9223372036854775809`, expected i64"},
        {"string for list", timeline, R"({"issue_ids":"A-1"})", p + R"(invalid type: string "A-1", expected a sequence)"},
        {"number in list", timeline, R"({"issue_ids":["A-1",2]})", p + "invalid type: integer `2`, expected a string"},
        {"empty list", timeline, R"({"issue_ids":[]})", "ok"},
        {"no fields take anything", outcome<t::projects::NoArgs>, R"({"anything":[1,2]})", "ok"},
        {"found string escaped", search, R"({"top":"a\"b"})", p + R"(invalid type: string "a\"b", expected u32)"},
    };
    // EXPECT_EQ lets the remaining rows run after a failure, and the label tells which row it was.
    for (const Case& c : cases) {
        EXPECT_EQ(c.read(c.arguments), c.expected) << c.label;
    }
}

// Looks at the record that outcome drops: the list keeps its order and its repeated B-2, and
// nothing is sorted or merged on the way.
TEST(ArgumentReading, ValuesReachTheRecordUnchanged) {
    auto args = mcp::read_arguments<t::issues::TimelineArgs>(
        base::json::read_text<Raw>(R"({"issue_ids":["B-2","A-1","B-2"],"query":""})"));
    // Must stop the test here, because the next line dereferences the optional.
    ASSERT_TRUE(args.issue_ids);
    EXPECT_EQ(*args.issue_ids, (std::vector<std::string>{"B-2", "A-1", "B-2"}));
    // An empty text is a value and stays distinct from an absent field, which is what
    // minutes_per_day shows below.
    EXPECT_EQ(args.query, std::optional<std::string>(""));
    EXPECT_FALSE(args.minutes_per_day);
}

// Turns a schema into text, so that two of them can be compared by content and not by pointer. The
// pointer must not be null.
std::string schema_text(const std::shared_ptr<const Raw>& schema) { return base::json::write_compact(*schema); }

// Compares one schema in full, which also fixes the order of its members and the wording of its
// descriptions, then checks single properties of others.
TEST(InputSchemas, PublishedFormAndSharing) {
    // The two required fields have the plain type "string". The optional content and parent_id
    // allow null as well, default to it and stay out of "required".
    EXPECT_EQ(schema_text(mcp::input_schema<t::articles::CreateArticleArgs>()),
              R"({"$schema":"https://json-schema.org/draft/2020-12/schema","required":["project_short_name","summary"],)"
              R"("type":"object","properties":{"project_short_name":{"description":"Project short name the article )"
              R"(belongs to (e.g. `PROJ`).","type":"string"},"summary":{"description":"Article summary (title).",)"
              R"("type":"string"},"content":{"description":"Article content (Markdown).","type":["string","null"],)"
              R"("default":null},"parent_id":{"description":"Optional parent article ID to nest this article under.",)"
              R"("type":["string","null"],"default":null}}})");
    // Searches for a fragment only: an optional list allows null beside "array" and still states
    // the type of its items.
    EXPECT_NE(schema_text(mcp::input_schema<t::issues::TimelineArgs>())
                  .find(R"("type":["array","null"],"items":{"type":"string"},"default":null)"),
              std::string::npos);
    // These two records publish the same text, whereas DeleteIssueArgs, which can also be read
    // from an issue_id alone, publishes a different one.
    EXPECT_EQ(schema_text(mcp::input_schema<t::issues::GetIssueArgs>()),
              schema_text(mcp::input_schema<t::issues::IssueIdArgs>()));
    EXPECT_NE(schema_text(mcp::input_schema<t::issues::GetIssueArgs>()),
              schema_text(mcp::input_schema<t::issues::DeleteIssueArgs>()));
    // Compares pointers, not text: repeated calls for one type must hand out the same object.
    EXPECT_EQ(mcp::input_schema<t::users::NoArgs>().get(), mcp::input_schema<t::users::NoArgs>().get());
}

// Adding or removing a tool means changing the count here, and so does the first or last name when
// the new tool sorts before add_comment or after update_issue.
TEST(Catalogue, ThirtyEightToolsByName) {
    auto router = pellox::server::PelloxServer::tool_router();
    const auto tools = router.list_all();
    // Ends the test on a wrong count, so front() and back() are never called on an empty list.
    ASSERT_EQ(tools.size(), 38u);
    EXPECT_EQ(tools.front().name, "add_comment");
    EXPECT_EQ(tools.back().name, "update_issue");
    EXPECT_TRUE(router.find("get_issue"));
    // Names must match exactly: neither another case nor a trailing space is forgiven.
    EXPECT_FALSE(router.find("Get_issue"));
    EXPECT_FALSE(router.find("get_issue "));
    // Two tools with different names that are expected to carry equal schemas.
    EXPECT_EQ(router.find("list_issue_links")->tool.input_schema, router.find("list_issue_attachments")->tool.input_schema);
}

// Builds the records directly, without the reader, to fix the format: name=value pairs joined by
// single spaces, with absent optional values left out and free texts reduced to has_ or from_
// flags.
TEST(LogSummaries, FreeTextsShowOnlyAsFlags) {
    EXPECT_EQ(base::json::log_summary(t::issues::SearchIssuesArgs{}), "");
    // Values stand without quotes or escapes, so the spaces inside the query look just like those
    // between pairs. The absent skip leaves nothing behind.
    EXPECT_EQ(base::json::log_summary(t::issues::SearchIssuesArgs{"project: PROJ State: Open #Unresolved", 5, std::nullopt}),
              "query=project: PROJ State: Open #Unresolved top=5");
    // The flag tells whether the text has any characters, so an empty text gives false.
    EXPECT_EQ(base::json::log_summary(t::comments::AddCommentArgs{"PROJ-1", ""}), "issue_id=PROJ-1 has_text=false");
    // Here the flag tells given from absent: the empty description shows true and the missing
    // summary false. Don't merge this rule with the one for comments above, where an empty text
    // shows false.
    EXPECT_EQ(base::json::log_summary(t::issues::UpdateIssueArgs{"PROJ-1", std::nullopt, ""}),
              "issue_id=PROJ-1 has_summary=false has_description=true");
    // A list shows only its length, so an empty list that was given is issue_ids=0, while an
    // absent list does not show at all.
    EXPECT_EQ(base::json::log_summary(t::issues::TimelineArgs{.issue_ids = std::vector<std::string>{}}), "issue_ids=0");
    // The title leaves no trace, not even a flag. The missing assignee is left out, but the
    // missing description still shows as has_description=false.
    EXPECT_EQ(base::json::log_summary(t::issues::CreateIssueArgs{"PROJ", "secret title", std::nullopt, "Bug", std::nullopt}),
              "project=PROJ issue_type=Bug has_description=false");
    // Path and content become flags that are set independently, so both can be true in one
    // summary; only the file name is shown as it is.
    EXPECT_EQ(base::json::log_summary(t::issues::AddAttachmentArgs{"PROJ-1", "/home/me/x.png", "AAAA", "x.png"}),
              "issue_id=PROJ-1 filename=x.png from_path=true from_content=true");
    EXPECT_EQ(base::json::log_summary(t::work_items::AddWorkItemArgs{"PROJ-1", 30, "did things"}),
              "issue_id=PROJ-1 minutes=30 has_description=true");
    // The summary is given and the content is not, so the flags differ. The identifier appears as
    // article_id, though its JSON member is called id.
    EXPECT_EQ(base::json::log_summary(t::articles::UpdateArticleArgs{"A-1", "t", std::nullopt}),
              "article_id=A-1 has_summary=true has_content=false");
    EXPECT_EQ(base::json::log_summary(t::agile::SetSprintArgs{"PROJ-1", "Board", "Sprint 1"}),
              "issue_id=PROJ-1 board=Board sprint=Sprint 1");
}

// The summary of arguments as the reader takes them from a call.
template <class Args>
std::string summary_of(const std::string& arguments) {
    // Nothing is caught here, unlike in outcome: a row whose arguments do not read throws out of
    // the table loop and ends the test.
    return base::json::log_summary(mcp::read_arguments<Args>(base::json::read_text<Raw>(arguments)));
}

// Every record, with each field given (free texts as SECRET) and with only
// what it requires: identifiers show verbatim, free texts only as flags.
TEST(LogSummaries, EveryRecordFullAndBare) {
    namespace i = t::issues;
    // No expected text contains SECRET, and whole strings are compared, so a leaked value fails
    // its row. The timeline row passes its field and link names as SECRET, and those and
    // minutes_per_day leave no trace: the result is just query=#Unresolved issue_ids=2. Zero is a
    // value and not an absence, so skip, minutes and top given as 0 are shown as 0. An unknown
    // member, as in the list_link_types row, is ignored and not logged.
    const std::vector<Case> cases = {
        {"search_issues", summary_of<i::SearchIssuesArgs>, R"({"query":"a b=c","top":5,"skip":0})",
         "query=a b=c top=5 skip=0"},
        {"search_issues bare", summary_of<i::SearchIssuesArgs>, "{}", ""},
        {"get_issue", summary_of<i::GetIssueArgs>, R"({"issue_id":"PROJ-1"})", "issue_id=PROJ-1"},
        {"create_issue", summary_of<i::CreateIssueArgs>,
         R"({"project_short_name":"PROJ","summary":"SECRET","description":"SECRET","issue_type":"Bug","assignee":"ann"})",
         "project=PROJ issue_type=Bug assignee=ann has_description=true"},
        {"create_issue bare", summary_of<i::CreateIssueArgs>, R"({"project_short_name":"PROJ","summary":"SECRET"})",
         "project=PROJ has_description=false"},
        {"update_issue", summary_of<i::UpdateIssueArgs>,
         R"({"issue_id":"PROJ-1","summary":"SECRET","description":"SECRET"})",
         "issue_id=PROJ-1 has_summary=true has_description=true"},
        {"update_issue bare", summary_of<i::UpdateIssueArgs>, R"({"issue_id":"PROJ-1"})",
         "issue_id=PROJ-1 has_summary=false has_description=false"},
        {"delete_issue", summary_of<i::DeleteIssueArgs>, R"({"issue_id":"3-22"})", "issue_id=3-22"},
        {"apply_command", summary_of<i::ApplyCommandArgs>, R"({"issue_id":"PROJ-1","command":"State Fixed"})",
         "issue_id=PROJ-1 command=State Fixed"},
        {"get_issue_activities", summary_of<i::ActivitiesArgs>, R"({"issue_id":"PROJ-1","limit":7})",
         "issue_id=PROJ-1 limit=7"},
        {"get_issue_activities bare", summary_of<i::ActivitiesArgs>, R"({"issue_id":"PROJ-1"})", "issue_id=PROJ-1"},
        {"list_issue_links", summary_of<i::IssueIdArgs>, R"({"issue_id":"PROJ-1"})", "issue_id=PROJ-1"},
        {"add_issue_attachment", summary_of<i::AddAttachmentArgs>,
         R"({"issue_id":"PROJ-1","file_path":"/SECRET","content":"SECRET","filename":"x.png"})",
         "issue_id=PROJ-1 filename=x.png from_path=true from_content=true"},
        {"add_issue_attachment bare", summary_of<i::AddAttachmentArgs>, R"({"issue_id":"PROJ-1"})",
         "issue_id=PROJ-1 from_path=false from_content=false"},
        {"get_issue_attachment", summary_of<i::AttachmentIdArgs>, R"({"issue_id":"PROJ-1","attachment_id":"9-1"})",
         "issue_id=PROJ-1 attachment_id=9-1"},
        {"list_link_types", summary_of<i::NoArgs>, R"({"anything":"SECRET"})", ""},
        {"get_issue_timeline", summary_of<i::TimelineArgs>,
         R"({"query":"#Unresolved","issue_ids":["A-1","B-2"],"start_date_field":"SECRET","estimation_field":"SECRET",)"
         R"("due_date_field":"SECRET","assignee_field":"SECRET","dependency_link":"SECRET",)"
         R"("aggregation_link":"SECRET","minutes_per_day":480})",
         "query=#Unresolved issue_ids=2"},
        {"get_issue_timeline bare", summary_of<i::TimelineArgs>, "{}", ""},
        {"link_issues", summary_of<i::LinkArgs>,
         R"({"issue_id":"PROJ-1","link_type":"depends on","target_issue_id":"PROJ-2"})",
         "issue_id=PROJ-1 link_type=depends on target_issue_id=PROJ-2"},
        {"set_issue_schedule", summary_of<i::SetScheduleArgs>,
         R"({"issue_id":"PROJ-1","start_date":"2024-01-02","due_date":"2024-02-03","estimation_minutes":90,)"
         R"("start_date_field":"SECRET","due_date_field":"SECRET"})",
         "issue_id=PROJ-1 start_date=2024-01-02 due_date=2024-02-03 estimation_minutes=90"},
        {"set_issue_schedule bare", summary_of<i::SetScheduleArgs>, R"({"issue_id":"PROJ-1"})", "issue_id=PROJ-1"},
        {"list_comments", summary_of<t::comments::ListCommentsArgs>, R"({"issue_id":"PROJ-1"})", "issue_id=PROJ-1"},
        {"add_comment", summary_of<t::comments::AddCommentArgs>, R"({"issue_id":"PROJ-1","text":"SECRET"})",
         "issue_id=PROJ-1 has_text=true"},
        {"list_work_items", summary_of<t::work_items::ListWorkItemsArgs>, R"({"issue_id":"PROJ-1"})",
         "issue_id=PROJ-1"},
        {"add_work_item", summary_of<t::work_items::AddWorkItemArgs>,
         R"({"issue_id":"PROJ-1","minutes":0,"description":""})", "issue_id=PROJ-1 minutes=0 has_description=false"},
        {"delete_work_item", summary_of<t::work_items::DeleteWorkItemArgs>,
         R"({"issue_id":"PROJ-1","work_item_id":"7-2"})", "issue_id=PROJ-1 work_item_id=7-2"},
        {"list_projects", summary_of<t::projects::NoArgs>, "{}", ""},
        {"get_project", summary_of<t::projects::ProjectRefArgs>, R"({"short_name":"PROJ"})", "short_name=PROJ"},
        {"list_articles", summary_of<t::articles::ListArticlesArgs>,
         R"({"project_short_name":"PROJ","query":"q","top":3})", "project=PROJ query=q top=3"},
        {"list_articles bare", summary_of<t::articles::ListArticlesArgs>, "{}", ""},
        {"get_article", summary_of<t::articles::ArticleIdArgs>, R"({"id":"KB-A-1"})", "article_id=KB-A-1"},
        {"create_article", summary_of<t::articles::CreateArticleArgs>,
         R"({"project_short_name":"PROJ","summary":"SECRET","content":"SECRET","parent_id":"KB-A-1"})",
         "project=PROJ parent_id=KB-A-1 has_content=true"},
        {"create_article bare", summary_of<t::articles::CreateArticleArgs>,
         R"({"project_short_name":"PROJ","summary":"SECRET"})", "project=PROJ has_content=false"},
        {"update_article", summary_of<t::articles::UpdateArticleArgs>,
         R"({"id":"KB-A-1","summary":"SECRET","content":"SECRET"})",
         "article_id=KB-A-1 has_summary=true has_content=true"},
        {"update_article bare", summary_of<t::articles::UpdateArticleArgs>, R"({"id":"KB-A-1"})",
         "article_id=KB-A-1 has_summary=false has_content=false"},
        {"list_boards", summary_of<t::agile::NoArgs>, "{}", ""},
        {"list_sprints", summary_of<t::agile::ListSprintsArgs>, R"({"board_name":"Main"})", "board=Main"},
        {"set_issue_sprint", summary_of<t::agile::SetSprintArgs>,
         R"({"issue_id":"PROJ-1","board_name":"Main","sprint_name":"S 1"})", "issue_id=PROJ-1 board=Main sprint=S 1"},
        {"get_current_user", summary_of<t::users::NoArgs>, "{}", ""},
        {"list_users", summary_of<t::users::ListUsersArgs>, R"({"query":"ann","top":0})", "query=ann top=0"},
        {"list_users bare", summary_of<t::users::ListUsersArgs>, "{}", ""},
        {"get_user", summary_of<t::users::GetUserArgs>, R"({"login":"ann"})", "login=ann"},
    };
    // An expected "" means that the summary must be empty, as for records without fields or with
    // every optional field missing.
    for (const Case& c : cases) {
        EXPECT_EQ(c.read(c.arguments), c.expected) << c.label;
    }
}

// Fixes the layout of a tool's result: two spaces of indentation, one member to a line and no line
// break after the last bracket.
TEST(ResultText, PrettyJsonWithoutTrailingLineBreak) {
    // An empty array stays on one line.
    EXPECT_EQ(pellox::tools::util::json(Raw::array()), "[]");
    // Members keep the order they were given in, ok before id, and are not sorted by name. The
    // quote inside a"b is escaped once in the JSON; the further backslashes belong to the C++
    // literal.
    EXPECT_EQ(pellox::tools::util::json(Raw{{"ok", true}, {"id", "a\"b"}}), "{\n  \"ok\": true,\n  \"id\": \"a\\\"b\"\n}");
}

}  // namespace
