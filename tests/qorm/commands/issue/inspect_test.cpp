/*
 * Runs the inspect subcommand in-process against a fake tracker that serves one issue plus its
 * comments, work items, sprints and links, then compares the printed text or JSON. The issue
 * itself is the one read that must succeed: a 404 there ends the command, while a 403 on the work
 * items becomes an entry under warnings and the rest is still shown. Both success tests share one
 * set of served replies, so a change to those replies affects the text and the JSON expectations
 * together.
 */
#include "qorm/commands/issue/inspect.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm_test::IssueFixture;
using support::Match;
using support::Reply;

// Registered without Match::path, so the query counts too: the command has to ask for exactly
// these fields to get the reply.
const std::string kIssue =
    "/api/issues/ABC-1?fields=idReadable,summary,description,customFields(name,value(login,fullName,presentation,"
    "name,minutes))";
const std::string kComments = "/api/issues/ABC-1/comments";
const std::string kWorkItems = "/api/issues/ABC-1/timeTracking/workItems";
const std::string kSprints = "/api/issues/ABC-1/sprints";
const std::string kLinks = "/api/issues/ABC-1/links";

// An issue with seven comments whose work items cannot be read.
void serve_inspected_issue(IssueFixture& f) {
    // The backslash sequences sit in raw strings, so they reach the command as JSON escapes and
    // turn into CRLF only once the reply is parsed.
    f.h.tracker.on("GET", kIssue,
                   Reply::json(200, R"({"idReadable":"ABC-1","summary":"Crash on start","description":"Steps:\r\n1. run\r\n",)"
                                    R"("customFields":[{"name":"State","value":{"name":"Open"}},)"
                                    R"({"name":"Assignee","value":{"login":"jd","fullName":"Jane Doe"}},)"
                                    R"({"name":"Spent time","value":{"minutes":90,"presentation":"1h 30m"}}]})"));
    std::vector<std::string> comments;
    for (int n = 1; n <= 7; ++n) {
        // Doubled braces are fmt escapes for literal JSON braces. Each comment is one minute later
        // than the one before: the base is 22:13:20 UTC, so n = 3 gives 22:16.
        comments.push_back(fmt::format(R"({{"id":"c{}","created":{},"text":"note {}","author":{{"login":"u{}"}}}})", n,
                                       1700000000000 + n * 60000, n, n));
    }
    f.h.tracker.on("GET", kComments, Reply::json(200, fmt::format("[{}]", fmt::join(comments, ","))), Match::path);
    f.h.tracker.on("GET", kWorkItems, Reply::status(403, "no time tracking"), Match::path);
    f.h.tracker.on("GET", kSprints, Reply::json(200, R"([{"id":"s1","name":"Sprint 4","isCurrent":true}])"), Match::path);
    f.h.tracker.on("GET", kLinks,
                   Reply::json(200, R"([{"direction":"OUTWARD","linkType":{"name":"Depend","sourceToTarget":"depends on"},)"
                                    R"("issues":[{"idReadable":"ABC-2","summary":"Config loader","resolved":1}]}])"),
                   Match::path);
}

TEST(IssueInspect, TextViewOfTheLatestCommentsWithWarnings) {
    IssueFixture f;
    serve_inspected_issue(f);
    // The view is expected in full even with both mode flags set, since it is the result of a read
    // and not a confirmation of a change.
    f.h.mode(true, true);
    f.issue({IssueCommands::Inspect{{.issue_id = "ABC-1"}}});
    const std::string work_items_url = f.h.tracker.base_url() + kWorkItems +
                                       "?fields=date,duration(minutes,presentation),author(login,fullName),text&$top=100&$skip=0";
    // Of the seven comments only the last five appear, oldest first. The CRLF that ends the
    // description adds no empty line, and the failed work item read shows as "(none)" plus a
    // warning carrying the whole request URL.
    EXPECT_EQ(f.h.out.text(),
              "ABC-1: Crash on start\n"
              "\n"
              "Description:\n"
              "  Steps:\n"
              "  1. run\n"
              "\n"
              "Fields:\n"
              "  Type:        N/A\n"
              "  State:       Open\n"
              "  Priority:    N/A\n"
              "  Assignee:    Jane Doe\n"
              "  Estimation:  N/A\n"
              "  Spent time:  1h 30m\n"
              "\n"
              "Sprints:\n"
              "  - Sprint 4 [current]\n"
              "\n"
              "Recent comments:\n"
              "  - 2023-11-14 22:16 u3: note 3\n"
              "  - 2023-11-14 22:17 u4: note 4\n"
              "  - 2023-11-14 22:18 u5: note 5\n"
              "  - 2023-11-14 22:19 u6: note 6\n"
              "  - 2023-11-14 22:20 u7: note 7\n"
              "\n"
              "Recent work items:\n"
              "  (none)\n"
              "\n"
              "Links:\n"
              "  - Depend: ABC-2 Config loader [resolved]\n"
              "\n"
              "Warnings:\n"
              "  - work items: HTTP 403 from " + work_items_url + ": no time tracking\n");
    EXPECT_TRUE(f.changes().empty());
}

TEST(IssueInspect, JsonHasTheSixKeysAndEveryComment) {
    IssueFixture f;
    serve_inspected_issue(f);
    f.h.mode(true, false);
    f.issue({IssueCommands::Inspect{{.issue_id = "ABC-1", .json = true}}});
    const base::json::Raw doc = base::json::Raw::parse(f.h.out.text());
    std::vector<std::string> keys;
    // The expected order is not alphabetical, so this check relies on Raw keeping keys in document
    // order.
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"issue", "comments", "workItems", "sprints", "links", "warnings"}));
    // The cut to five comments belongs to the text view; JSON carries all seven.
    EXPECT_EQ(doc["comments"].size(), 7u);
    // A failed read still leaves an empty array under its key, so consumers find the key either
    // way and learn of the failure from warnings.
    EXPECT_EQ(doc["workItems"], base::json::Raw::array());
    EXPECT_FALSE(doc["issue"].contains("sprints"));
    EXPECT_EQ(doc["warnings"].size(), 1u);
    EXPECT_EQ(f.h.out.text().back(), '\n');
}

TEST(IssueInspect, UnreadableIssueFailsAndReadsNothingElse) {
    IssueFixture f;
    f.h.tracker.on("GET", kIssue, Reply::status(404, "no such issue"));
    // The chain runs from the outermost context to the cause.
    EXPECT_EQ(f.issue_fails({IssueCommands::Inspect{{.issue_id = "ABC-1"}}}),
              (std::vector<std::string>{"inspect issue",
                                        fmt::format("HTTP 404 from {}{}: no such issue", f.h.tracker.base_url(), kIssue)}));
    // One journal entry shows that the issue is read first and that its failure stops the
    // comments, work items, sprints and links from being requested.
    EXPECT_EQ(f.h.tracker.journal().size(), 1u);
    EXPECT_EQ(f.h.out.text(), "");
}

}  // namespace
