/*
 * Runs the comment command against a fake tracker and checks the request sent, the text printed
 * and the error chain on failure. Each case builds an argument value, passes it through the
 * fixture, then reads back the tracker's journal and the captured output. The tracker's reply has
 * to be registered before the command runs, because the request goes out during that call.
 */
#include "qorm/commands/issue/comment.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm::cli::IssueCommentArgs;
using qorm_test::IssueFixture;
using support::Reply;

// The slash in the id A/1 travels as %2F, so it stays inside one path segment, while the printed
// message keeps the raw id.
constexpr const char* kCommentsPath = "/api/issues/A%2F1/comments?fields=id,text";

TEST(IssueComment, PostsTheTextAsGiven) {
    IssueFixture f;
    const auto file = f.h.home() / "c.md";
    qorm_test::write_text(file, "line one\n\nline two\n");
    // Words are joined by one space and not trimmed, so "looks", " good" and "to me" give two
    // spaces before "good". A lone space counts as text, and a file wins over positional words
    // with its newlines kept.
    const std::pair<IssueCommentArgs, const char*> rows[] = {
        {{.issue_id = "A/1", .text = {"looks", " good", "to me"}}, R"({"text":"looks  good to me"})"},
        {{.issue_id = "A/1", .text = {" "}}, R"({"text":" "})"},
        {{.issue_id = "A/1", .text = {"ignored"}, .comment_file = file.string()}, R"({"text":"line one\n\nline two\n"})"},
    };
    for (const auto& [args, body] : rows) {
        // The rows share one fixture, so without this reset at(0) would read the first row's
        // request again.
        f.h.tracker.clear_journal();
        f.h.out.clear();
        f.h.tracker.on("POST", kCommentsPath, Reply::json(200, R"({"id":"1"})"));
        f.issue({IssueCommands::Comment{args}});
        EXPECT_EQ(f.changes(), std::vector<std::string>{std::string("POST ") + kCommentsPath});
        EXPECT_EQ(f.h.tracker.journal().at(0).body, body);
        EXPECT_EQ(f.h.out.text(), "Comment added to A/1.\n");
    }
}

TEST(IssueComment, EnvelopeAndDryRun) {
    // Quiet silences the plain lines but not the JSON, which is the same with or without it. The
    // dry_run member of the JSON follows the mode.
    const struct {
        bool quiet;
        bool dry_run;
        bool json;
        const char* out;
    } rows[] = {
        {false, true, true, "{\n  \"issue\": \"A-1\",\n  \"action\": \"comment\",\n  \"text\": \"hi there\",\n  \"dry_run\": true,\n  \"ok\": true\n}\n"},
        {true, true, true, "{\n  \"issue\": \"A-1\",\n  \"action\": \"comment\",\n  \"text\": \"hi there\",\n  \"dry_run\": true,\n  \"ok\": true\n}\n"},
        {false, true, false, "DRY-RUN: would POST a comment to A-1: hi there\n"},
        {true, true, false, ""},
        {true, false, false, ""},
        {true, false, true, "{\n  \"issue\": \"A-1\",\n  \"action\": \"comment\",\n  \"text\": \"hi there\",\n  \"dry_run\": false,\n  \"ok\": true\n}\n"},
    };
    for (const auto& row : rows) {
        IssueFixture f;
        f.h.mode(row.quiet, row.dry_run);
        f.h.tracker.on("POST", "/api/issues/A-1/comments?fields=id,text", Reply::json(200, "{}"));
        f.issue({IssueCommands::Comment{{.issue_id = "A-1", .text = {"hi", "there"}, .json = row.json}}});
        EXPECT_EQ(f.h.out.text(), row.out);
        EXPECT_EQ(f.changes().size(), row.dry_run ? 0u : 1u);
    }
}

TEST(IssueComment, Failures) {
    IssueFixture f;
    // An empty file is refused like a missing text, unlike the single space accepted above.
    const auto empty = f.h.home() / "empty";
    qorm_test::write_text(empty, "");
    const char* required = "comment text is required: pass it positionally or via --comment-file";
    EXPECT_EQ(f.issue_fails({IssueCommands::Comment{{.issue_id = "A-1"}}}), std::vector<std::string>{required});
    EXPECT_EQ(f.issue_fails({IssueCommands::Comment{{.issue_id = "A-1", .comment_file = empty.string()}}}),
              std::vector<std::string>{required});
    // The chain runs from the outer context to the cause.
    f.h.stdin_error = "Input/output error";
    EXPECT_EQ(f.issue_fails({IssueCommands::Comment{{.issue_id = "A-1", .comment_file = "-"}}}),
              (std::vector<std::string>{"read body from stdin", "Input/output error"}));
    f.h.tracker.on("POST", "/api/issues/A-1/comments?fields=id,text", Reply::status(403, "no"));
    const auto chain = f.issue_fails({IssueCommands::Comment{{.issue_id = "A-1", .text = {"x"}}}});
    EXPECT_EQ(chain.at(0), "add comment");
    EXPECT_EQ(f.h.out.text(), "");
}

}  // namespace
