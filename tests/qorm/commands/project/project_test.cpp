/*
 * Exercises the list, show and states commands for projects, plus leader_display, against a fake
 * tracker. Each command first asks for the project list that ProjectFixture answers; states then
 * uses the id found there to ask for the project's custom fields. Tests read stdout with
 * take_out(), which also empties it, so several commands can share a fixture, and use targets() to
 * pin the requests and their order. Failures come back as a chain of messages, outermost first.
 */
#include "qorm/commands/project/project.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qorm/commands/project/project_fixture.hpp"

namespace {

using qorm::cli::ProjectCommands;
using qorm_test::kProjects;
using qorm_test::ProjectFixture;
using quarnet::models::User;
using support::Reply;

// The 0-1 in the path is ABC's id from kTwoProjects, so a command reaches this address only after
// resolving the short name.
constexpr const char* kCustomFields =
    "/api/admin/projects/0-1/customFields?fields=field(name),bundle(values(name,description,isResolved))&$top=100&$skip=0";

TEST(ProjectLeader, FullNameThenLoginInParentheses) {
    // Parentheses appear only when both names are there; otherwise the one present stands alone,
    // and a missing leader looks the same as one without names.
    const std::pair<std::optional<User>, const char*> rows[] = {
        {std::nullopt, ""},
        {User{.login = "jd", .full_name = "Jane Doe"}, "Jane Doe (jd)"},
        {User{.login = "jd"}, "jd"},
        {User{.full_name = "Jane Doe"}, "Jane Doe"},
        {User{}, ""},
    };
    for (const auto& [leader, expected] : rows) EXPECT_EQ(qorm::commands::project::leader_display(leader), expected);
}

TEST(ProjectList, TableInTrackerOrderWithMultiLineDescriptions) {
    ProjectFixture f;
    f.run_project({ProjectCommands::List{}});
    // The two-line description makes ABC a row of two lines, with the other cells blank on the
    // second. A project that is not archived gets a blank cell, not "no".
    EXPECT_EQ(f.take_out(),
              "+------------+---------+---------------+----------+-------------+-----+\n"
              "| SHORT NAME | NAME    | LEADER        | ARCHIVED | DESCRIPTION | ID  |\n"
              "+=====================================================================+\n"
              "| ABC        | Alpha   | Jane Doe (jd) |          | first       | 0-1 |\n"
              "|            |         |               |          | second      |     |\n"
              "|------------+---------+---------------+----------+-------------+-----|\n"
              "| OLD        | Old one |               | yes      |             | 0-2 |\n"
              "+------------+---------+---------------+----------+-------------+-----+\n");
    EXPECT_EQ(f.targets(), std::vector<std::string>{kProjects});
}

TEST(ProjectList, NoProjectsAndFailure) {
    ProjectFixture f("[]");
    f.run_project({ProjectCommands::List{}});
    f.run_project({ProjectCommands::List{{.json = true}}});
    EXPECT_EQ(f.take_out(), "No projects.\n[]\n");

    // Registering the same request again takes over from the constructor's answer. The reply body
    // is quoted at the end of the message, hence the escaped braces in the format string.
    f.h.tracker.on("GET", kProjects, Reply::json(403, "{}"));
    EXPECT_EQ(f.fail_project({ProjectCommands::List{}}),
              (std::vector<std::string>{"list projects",
                                        fmt::format("HTTP 403 from {}{}: {{}}", f.h.tracker.base_url(), kProjects)}));
    EXPECT_EQ(f.h.out.text(), "");
}

TEST(ProjectShow, SixAlignedLinesOrTheRecord) {
    ProjectFixture f;
    f.run_project({ProjectCommands::Show{{.short_name = "ABC"}}});
    // Labels are padded to 13 columns, the width of "description:" and one blank; the second line
    // of a description starts at the left edge without padding.
    EXPECT_EQ(f.take_out(),
              "short name:  ABC\n"
              "name:        Alpha\n"
              "id:          0-1\n"
              "archived:    no\n"
              "leader:      Jane Doe (jd)\n"
              "description: first\nsecond\n");
    f.run_project({ProjectCommands::Show{{.short_name = "OLD"}}});
    EXPECT_EQ(f.take_out(),
              "short name:  OLD\n"
              "name:        Old one\n"
              "id:          0-2\n"
              "archived:    yes\n"
              "leader:      \n"
              "description: \n");
    f.run_project({ProjectCommands::Show{{.short_name = "OLD", .json = true}}});
    // A null description turns into an empty string here, but a null leader stays null.
    EXPECT_EQ(f.take_out(),
              "{\n  \"id\": \"0-2\",\n  \"shortName\": \"OLD\",\n  \"name\": \"Old one\",\n  \"description\": \"\",\n"
              "  \"archived\": true,\n  \"leader\": null\n}\n");
}

TEST(ProjectShowAndStates, ShortNamesMatchExactly) {
    ProjectFixture f;
    // A missing project is reported bare by show, while states puts its own context in front. Both
    // stop after the project list, as the two targets below confirm.
    EXPECT_EQ(f.fail_project({ProjectCommands::Show{{.short_name = "abc"}}}),
              std::vector<std::string>{"project 'abc' not found"});
    EXPECT_EQ(f.fail_project({ProjectCommands::States{{.short_name = "abc"}}}),
              (std::vector<std::string>{"list states for abc", "project 'abc' not found"}));
    EXPECT_EQ(f.targets(), (std::vector<std::string>{kProjects, kProjects}));
}

TEST(ProjectStates, TableOfTheStateField) {
    ProjectFixture f;
    // Priority comes first, so a lookup that simply took the first field would print Major.
    f.h.tracker.on("GET", kCustomFields,
                   Reply::json(200, R"([{"field":{"name":"Priority"},"bundle":{"values":[{"name":"Major"}]}},)"
                                    R"({"field":{"name":"State"},"bundle":{"values":[)"
                                    R"({"name":"Open","description":null,"isResolved":false,"$type":"StateBundleElement"},)"
                                    R"({"name":"Fixed","description":"done","isResolved":true}]}}])"));
    f.run_project({ProjectCommands::States{{.short_name = "ABC"}}});
    EXPECT_EQ(f.take_out(),
              "+-------+----------+-------------+\n"
              "| STATE | RESOLVED | DESCRIPTION |\n"
              "+================================+\n"
              "| Open  |          |             |\n"
              "|-------+----------+-------------|\n"
              "| Fixed | yes      | done        |\n"
              "+-------+----------+-------------+\n");
    EXPECT_EQ(f.targets(), (std::vector<std::string>{kProjects, kCustomFields}));
}

TEST(ProjectStates, WhichFieldIsChosen) {
    // The field name must be exactly State: "state" and "Status" give nothing. In the last row an
    // entry without values and one with a malformed field are passed over and the search goes on
    // to Open, whose absent description and isResolved become an empty string and false.
    const std::pair<const char*, const char*> rows[] = {
        {R"([{"field":{"name":"state"},"bundle":{"values":[{"name":"x"}]}},)"
         R"({"field":{"name":"Status"},"bundle":{"values":[{"name":"y"}]}}])",
         "[]\n"},
        {R"([{"field":{"name":"State"},"bundle":{"values":[]}}])", "[]\n"},
        {R"([{"field":{"name":"State"},"bundle":{}},{"field":"State"},)"
         R"({"field":{"name":"State"},"bundle":{"values":[{"name":"Open"}]}}])",
         "[\n  {\n    \"name\": \"Open\",\n    \"description\": \"\",\n    \"isResolved\": false\n  }\n]\n"},
    };
    for (const auto& [reply, json] : rows) {
        ProjectFixture f;
        f.h.tracker.on("GET", kCustomFields, Reply::json(200, reply));
        f.run_project({ProjectCommands::States{{.short_name = "ABC", .json = true}}});
        EXPECT_EQ(f.take_out(), json) << reply;
        f.run_project({ProjectCommands::States{{.short_name = "ABC"}}});
        const std::string text = f.take_out();
        if (std::string(json) == "[]\n") EXPECT_EQ(text, "No State values defined for ABC.\n");
        else EXPECT_NE(text.find("| Open  |"), std::string::npos) << text;
    }
}

TEST(ProjectStates, UndecodableRepliesFailUnderTheProject) {
    ProjectFixture f;
    // A bare string where a value object belongs fails on that value, after the field was found.
    f.h.tracker.on("GET", kCustomFields, Reply::json(200, R"([{"field":{"name":"State"},"bundle":{"values":["Open"]}}])"));
    auto chain = f.fail_project({ProjectCommands::States{{.short_name = "ABC"}}});
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "list states for ABC");
    // Searching with rfind at position 0 tests for a prefix; the rest of the text is left open.
    EXPECT_EQ(chain[1].rfind("decode state value: ", 0), 0u) << chain[1];

    // An object in place of the array fails earlier, as a response, so the message carries the
    // request's address and not a state value.
    f.h.tracker.on("GET", kCustomFields, Reply::json(200, R"({"field":{"name":"State"}})"));
    chain = f.fail_project({ProjectCommands::States{{.short_name = "ABC"}}});
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain[0], "list states for ABC");
    EXPECT_EQ(chain[1].rfind(fmt::format("decode response from {}{}", f.h.tracker.base_url(), kCustomFields), 0), 0u)
        << chain[1];
    EXPECT_EQ(f.h.out.text(), "");
}

TEST(ProjectReads, QuietAndDryRunChangeNothing) {
    // Builds a new fixture per mode, so neither output nor requests carry over between the runs
    // being compared.
    const auto outputs = [](bool quiet, bool dry_run) {
        ProjectFixture f;
        f.h.tracker.on("GET", kCustomFields, Reply::json(200, R"([{"field":{"name":"State"},"bundle":{"values":[{"name":"Open"}]}}])"));
        f.h.mode(quiet, dry_run);
        f.run_project({ProjectCommands::List{}});
        f.run_project({ProjectCommands::Show{{.short_name = "ABC"}}});
        f.run_project({ProjectCommands::States{{.short_name = "ABC"}}});
        return std::pair{f.take_out(), f.targets()};
    };
    const auto plain = outputs(false, false);
    // One request each for list and show, and two for states: the project list and the custom
    // fields.
    EXPECT_EQ(plain.second.size(), 4u);
    EXPECT_EQ(outputs(true, true), plain);
}

TEST(ProjectReads, AConfigurationWithoutTokenFailsBeforeAnyRequest) {
    ProjectFixture f;
    // Rewrites the instance but keeps the tracker's address, so the empty journal shows that the
    // token check comes before any request.
    f.h.write_instance("work", f.h.tracker.base_url(), "");
    EXPECT_EQ(f.fail_project({ProjectCommands::List{}}),
              std::vector<std::string>{"url and token must be set; run 'qorm auth login --base-url <url>'"});
    EXPECT_TRUE(f.h.tracker.journal().empty());
}

}  // namespace
