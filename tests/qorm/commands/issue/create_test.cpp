/*
 * Runs the create command against a fake tracker and checks the two requests behind it: a lookup
 * that turns the project's short name into an id, then the POST that carries that id. The tests
 * also cover what is printed from the reply, dry-run, and the order in which bad input is refused.
 * Most tests register both routes through one helper before running the command.
 */
#include "qorm/commands/issue/create.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm::cli::IssueCreateArgs;
using qorm_test::IssueFixture;
using support::Match;
using support::Reply;

constexpr const char* kCreate =
    "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name))";

// The lookup is matched by path, so its query string plays no part, while the POST is registered
// with its whole target. ABC maps to 0-7, which is the id the request body must carry.
void serve(IssueFixture& f, const std::string& reply = R"({"idReadable":"ABC-1","summary":"x","customFields":[]})") {
    f.h.tracker.on("GET", "/api/admin/projects", Reply::json(200, R"([{"id":"0-7","shortName":"ABC"}])"), Match::path);
    f.h.tracker.on("POST", kCreate, Reply::json(200, reply));
}

TEST(IssueCreate, SendsTheBodyAndNamesTheNewIssue) {
    IssueFixture f;
    serve(f);
    // The type is trimmed, so " Task " goes out as "Task" in a custom field named Type.
    f.issue({IssueCommands::Create{{.project = "ABC", .summary = "x", .issue_type = " Task "}}});
    const auto posts = f.h.tracker.requests("POST", "/api/issues");
    // Stops the test here if nothing was posted, since posts[0] would then index an empty vector.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target, kCreate);
    EXPECT_EQ(posts[0].body,
              R"({"project":{"id":"0-7"},"summary":"x","customFields":[)"
              R"({"name":"Type","$type":"SingleEnumIssueCustomField","value":{"name":"Task"}}]})");
    EXPECT_EQ(f.h.out.text(), "Created ABC-1: x\n");
}

TEST(IssueCreate, DescriptionFromStandardInputAndJsonOfTheReply) {
    IssueFixture f;
    // The reply's description differs from the "why\n" that is sent, so the output below proves
    // that the JSON shows the reply and not the arguments.
    serve(f, R"({"idReadable":"ABC-1","summary":"x","description":"ignored?","customFields":[{"name":"Type","value":null}]})");
    f.h.stdin_bytes = "why\n";
    f.h.mode(true, false);
    f.issue({IssueCommands::Create{{.project = "ABC", .summary = "x", .description_file = "-", .json = true}}});
    // With no type given, customFields is left out of the body instead of being sent as an empty
    // array.
    EXPECT_EQ(f.h.tracker.requests("POST", "/api/issues").at(0).body,
              R"({"project":{"id":"0-7"},"summary":"x","description":"why\n"})");
    EXPECT_EQ(f.h.out.text(),
              "{\n  \"idReadable\": \"ABC-1\",\n  \"summary\": \"x\",\n  \"description\": \"ignored?\",\n"
              "  \"customFields\": [\n    {\n      \"name\": \"Type\",\n      \"value\": null\n    }\n  ]\n}\n");
}

TEST(IssueCreate, DryRunDescribesAndSendsNothing) {
    // A dry run accepts the empty project and summary that a real run refuses, and prints the
    // plain line even when JSON is asked for.
    const struct {
        bool quiet;
        bool json;
        const char* out;
    } rows[] = {
        {false, false, "DRY-RUN: would POST /api/issues for project '' with summary ''\n"},
        {false, true, "DRY-RUN: would POST /api/issues for project '' with summary ''\n"},
        {true, true, ""},
    };
    for (const auto& row : rows) {
        IssueFixture f;
        f.h.mode(row.quiet, true);
        f.issue({IssueCommands::Create{{.project = "", .summary = "", .json = row.json}}});
        EXPECT_EQ(f.h.out.text(), row.out);
        EXPECT_TRUE(f.h.tracker.journal().empty());
    }
}

TEST(IssueCreate, Failures) {
    IssueFixture f;
    serve(f);
    const std::string missing = (f.h.home() / "nope.md").string();
    // The body file is read in a dry run too, so a missing one still fails.
    f.h.mode(false, true);
    EXPECT_EQ(f.issue_fails({IssueCommands::Create{{.project = "ABC", .summary = "x", .description_file = missing}}}),
              (std::vector<std::string>{fmt::format("read body file '{}'", missing), "No such file or directory"}));
    f.h.mode(false, false);
    // The summary is checked before the project, so the first row, where both are blank, reports
    // the summary. A project of blanks counts as missing, but otherwise the name is compared
    // exactly: neither "abc" nor " ABC" finds ABC.
    const std::pair<IssueCreateArgs, std::vector<std::string>> rows[] = {
        {{.project = "", .summary = "  "}, {"create issue", "summary is required"}},
        {{.project = " ", .summary = "x"}, {"create issue", "project short name is required"}},
        {{.project = "abc", .summary = "x"}, {"create issue", "project 'abc' not found"}},
        {{.project = " ABC", .summary = "x"}, {"create issue", "project ' ABC' not found"}},
    };
    for (const auto& [args, chain] : rows) {
        EXPECT_EQ(f.issue_fails({IssueCommands::Create{args}}), chain);
    }
    EXPECT_TRUE(f.h.tracker.requests("POST", "/api/issues").empty());
    EXPECT_EQ(f.h.out.text(), "");
}

}  // namespace
