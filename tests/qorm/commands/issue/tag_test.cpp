/*
 * Tests adding and removing an issue tag, both of which become a text command posted to
 * /api/commands: `tag X` or `remove tag X`. Each table row is run live, then as a dry run, then as
 * a dry run with JSON on the same fixture, so that the query, both messages and the action name
 * are checked together.
 */
#include "qorm/commands/issue/tag.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm::cli::IssueTagCommands;
using qorm_test::IssueFixture;
using support::Reply;

TEST(IssueTag, AddAndRemove) {
    // The last row pins what happens to an empty tag: it is not refused, the query is `tag ` with
    // its trailing space, and the messages show an empty pair of backquotes.
    const struct {
        IssueTagCommands command;
        const char* query;
        const char* done;
        const char* would;
        const char* action;
    } rows[] = {
        {{IssueTagCommands::Add{{.issue_id = "A-1", .tag = "needs review"}}}, "tag needs review",
         "Tagged A-1 with `needs review`.\n", "DRY-RUN: would tag A-1 with `needs review`.\n", "tag-add"},
        {{IssueTagCommands::Remove{{.issue_id = "A-1", .tag = "needs review"}}}, "remove tag needs review",
         "Removed `needs review` from A-1.\n", "DRY-RUN: would remove tag `needs review` from A-1.\n", "tag-remove"},
        {{IssueTagCommands::Add{{.issue_id = "A-1", .tag = ""}}}, "tag ", "Tagged A-1 with ``.\n",
         "DRY-RUN: would tag A-1 with ``.\n", "tag-add"},
    };
    for (const auto& row : rows) {
        IssueFixture f;
        f.h.tracker.on("POST", "/api/commands", Reply::json(200, "{}"));
        f.issue({IssueCommands::Tag{row.command}});
        EXPECT_EQ(f.h.tracker.journal().at(0).body,
                  fmt::format(R"({{"query":"{}","issues":[{{"idReadable":"A-1"}}]}})", row.query));
        EXPECT_EQ(f.h.out.text(), row.done);

        // Captured output builds up across runs, so it is cleared before each comparison.
        f.h.out.clear();
        f.h.mode(false, true);
        f.issue({IssueCommands::Tag{row.command}});
        EXPECT_EQ(f.h.out.text(), row.would);

        // The rows are const, so the flag is set on a copy. The visit reaches the arguments of
        // whichever alternative is held, Add or Remove.
        IssueTagCommands json = row.command;
        std::visit([](auto& c) { c.args.json = true; }, json.value);
        f.h.out.clear();
        f.issue({IssueCommands::Tag{json}});
        EXPECT_EQ(f.h.out.text(), fmt::format("{{\n  \"issue\": \"A-1\",\n  \"action\": \"{}\",\n  \"tag\": \"{}\",\n"
                                              "  \"dry_run\": true,\n  \"ok\": true\n}}\n",
                                              row.action, std::visit([](auto& c) { return c.args.tag; }, json.value)));
        // Three runs but one change: only the live run posted.
        EXPECT_EQ(f.changes().size(), 1u);
    }
}

TEST(IssueTag, RefusalUnderTheGeneratedCommand) {
    IssueFixture f;
    f.h.tracker.on("POST", "/api/commands", Reply::status(400, "no such tag"));
    // The outer message quotes the whole generated command, so the user sees what the tracker
    // refused and not just the tag.
    EXPECT_EQ(f.issue_fails({IssueCommands::Tag{{IssueTagCommands::Remove{{.issue_id = "A-1", .tag = "x"}}}}}),
              (std::vector<std::string>{"apply `remove tag x` to A-1",
                                        fmt::format("HTTP 400 from {}/api/commands: no such tag", f.h.tracker.base_url())}));
    EXPECT_EQ(f.h.out.text(), "");
}

}  // namespace
