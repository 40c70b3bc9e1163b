/*
 * Exercises listing, showing, adding, updating and deleting a project's VCS processors against a
 * fake tracker. VcsFixture adds a settings answer to the project list of ProjectFixture, since a
 * command resolves the short name to an id first and builds its further project requests from that
 * id. Adding also pages through the servers to turn a URL into a server id, while update and
 * delete look the processor up before changing anything. Tests compare stdout, the targets in
 * order and the posted bodies; the dry-run test requires that nothing is requested.
 */
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "qorm/commands/project/project.hpp"
#include "qorm/commands/project/project_fixture.hpp"

namespace {

using qorm::cli::ProjectVcsCommands;
using qorm_test::kProjects;
using qorm_test::ProjectFixture;
using support::Match;
using support::Reply;

// Shared by the settings request and by the add and update requests, so a change here alters the
// expected targets of all three.
constexpr const char* kProcessorFields = "id,$type,enabled,path,branchSpecification,committers,server(id,url)";
const std::string kVcsSettings =
    fmt::format("/api/admin/projects/0-1?fields=plugins(vcsIntegrationSettings(processors({})))", kProcessorFields);
constexpr const char* kProcessors = "/api/admin/projects/0-1/plugins/vcsIntegrationSettings/processors";
constexpr const char* kServers = "/api/admin/vcsServers?fields=id,url";

// Takes raw JSON text and not only arrays: "null" gives
// {"plugins":{"vcsIntegrationSettings":{"processors":null}}}. The literal braces are doubled
// because fmt reads single ones as placeholders.
std::string settings(const std::string& processors) {
    return fmt::format(R"({{"plugins":{{"vcsIntegrationSettings":{{"processors":{}}}}}}})", processors);
}

/// 84-1 enabled on a server with a trailing slash; 84-2 disabled, without a
/// type, a server id or committers that read as text.
const std::string kTwo = settings(
    R"([{"id":"84-1","$type":"GiteaChangesProcessor","enabled":true,"path":"o/r","branchSpecification":"+:refs/heads/*",)"
    R"("committers":"dev","server":{"id":"83-1","url":"https://git.example/"}},)"
    R"({"id":"84-2","$type":"","enabled":false,"path":"o/old","committers":7,"server":{"url":"https://other"}}])");

// The tracker's answer to an add. It has an id of its own and no branch specification or
// committers, so a test can tell output taken from the reply from output taken from the arguments.
constexpr const char* kReturned =
    R"({"id":"84-7","$type":"GiteaChangesProcessor","enabled":true,"path":"o/r","server":{"id":"83-1","url":"https://g/"}})";

struct VcsFixture : ProjectFixture {
    // Takes the whole reply body, so a test can pass one that lacks the settings; a bare processor
    // array has to go through settings() first.
    explicit VcsFixture(const std::string& processors = kTwo) {
        h.tracker.on("GET", kVcsSettings, Reply::json(200, processors));
    }
    /// Every VCS server request answered with `servers`.
    void servers(const std::string& servers) {
        // Matching on the path alone ignores $top and $skip, so the same list answers whichever
        // page is asked for.
        h.tracker.on("GET", "/api/admin/vcsServers", Reply::json(200, servers), Match::path);
    }
    std::vector<support::Recorded> posts() const { return h.tracker.requests("POST", kProcessors); }
};

TEST(VcsList, TableWithShortTypesAndEmptyDisabledCells) {
    VcsFixture f;
    f.run_vcs({ProjectVcsCommands::List{{.short_name = "ABC"}}});
    // The type column drops the ending of the type name, and a disabled processor has a blank
    // cell; the JSON form below keeps the full type.
    EXPECT_EQ(f.take_out(),
              "+------+----------------------+-------+---------+-------+\n"
              "| ID   | SERVER URL           | PATH  | ENABLED | TYPE  |\n"
              "+=======================================================+\n"
              "| 84-1 | https://git.example/ | o/r   | yes     | Gitea |\n"
              "|------+----------------------+-------+---------+-------|\n"
              "| 84-2 | https://other        | o/old |         |       |\n"
              "+------+----------------------+-------+---------+-------+\n");
    EXPECT_EQ(f.targets(), (std::vector<std::string>{kProjects, kVcsSettings}));

    f.run_vcs({ProjectVcsCommands::List{{.short_name = "ABC", .json = true}}});
    // For 84-2 the empty type and the absent server id drop out of the object, while the absent
    // branch specification and the numeric committers turn into empty strings.
    EXPECT_EQ(f.take_out(),
              "[\n  {\n    \"id\": \"84-1\",\n    \"$type\": \"GiteaChangesProcessor\",\n    \"enabled\": true,\n"
              "    \"path\": \"o/r\",\n    \"branchSpecification\": \"+:refs/heads/*\",\n    \"committers\": \"dev\",\n"
              "    \"serverUrl\": \"https://git.example/\",\n    \"serverId\": \"83-1\"\n  },\n"
              "  {\n    \"id\": \"84-2\",\n    \"enabled\": false,\n    \"path\": \"o/old\",\n"
              "    \"branchSpecification\": \"\",\n    \"committers\": \"\",\n    \"serverUrl\": \"https://other\"\n  }\n]\n");

    f.run_vcs({ProjectVcsCommands::List{{.short_name = "ABC", .enabled_only = true}}});
    const std::string enabled = f.take_out();
    EXPECT_NE(enabled.find("| 84-1 |"), std::string::npos);
    EXPECT_EQ(enabled.find("84-2"), std::string::npos);
}

TEST(VcsList, NothingToListGivesOneLineOrAnEmptyArray) {
    // Four ways to end up with nothing: no settings, null processors, an empty array, and a
    // disabled processor removed by enabled_only.
    const std::tuple<std::string, bool> rows[] = {
        {R"({"plugins":{}})", false},
        {settings("null"), false},
        {settings("[]"), false},
        {settings(R"([{"id":"84-2","enabled":false}])"), true},
    };
    for (const auto& [reply, enabled_only] : rows) {
        // A listing is the command's result, so quiet does not silence even the line saying there
        // is nothing.
        for (const bool quiet : {false, true}) {
            VcsFixture f(reply);
            f.h.mode(quiet, false);
            f.run_vcs({ProjectVcsCommands::List{{.short_name = "ABC", .enabled_only = enabled_only}}});
            f.run_vcs({ProjectVcsCommands::List{{.short_name = "ABC", .enabled_only = enabled_only, .json = true}}});
            EXPECT_EQ(f.take_out(), "No VCS integration configured for ABC.\n[]\n") << reply;
        }
    }
}

TEST(VcsList, ShortTypeNames) {
    // The longest ending goes, but only if something is left: ProjectVcsChangesProcessor loses
    // VcsChangesProcessor and gives Project, while VcsChangesProcessor itself loses just
    // ChangesProcessor and gives Vcs. Processor alone stays whole, and the comparison is
    // case-sensitive.
    const std::pair<const char*, const char*> rows[] = {
        {"GiteaChangesProcessor", "Gitea"}, {"ProjectVcsChangesProcessor", "Project"},
        {"VcsChangesProcessor", "Vcs"},     {"GitHubProcessor", "GitHub"},
        {"Processor", "Processor"},         {"", ""},
        {"giteachangesprocessor", "giteachangesprocessor"},
    };
    for (const auto& [type, expected] : rows) {
        EXPECT_EQ(qorm::commands::project::vcs_list::short_processor_type(type), expected) << type;
    }
}

TEST(VcsShow, EightLinesWithTheFullType) {
    VcsFixture f;
    f.run_vcs({ProjectVcsCommands::Show{{.short_name = "ABC", .id = "84-1"}}});
    f.run_vcs({ProjectVcsCommands::Show{{.short_name = "ABC", .id = "84-2"}}});
    // Values start after 21 columns, but "branch specification:" fills that width by itself, so
    // its value begins one column later than the others.
    EXPECT_EQ(f.take_out(),
              "id:                  84-1\n"
              "type:                GiteaChangesProcessor\n"
              "enabled:             yes\n"
              "server url:          https://git.example/\n"
              "server id:           83-1\n"
              "path:                o/r\n"
              "branch specification: +:refs/heads/*\n"
              "committers:          dev\n"
              "id:                  84-2\n"
              "type:                \n"
              "enabled:             no\n"
              "server url:          https://other\n"
              "server id:           \n"
              "path:                o/old\n"
              "branch specification: \n"
              "committers:          \n");

    EXPECT_EQ(f.fail_vcs({ProjectVcsCommands::Show{{.short_name = "ABC", .id = "84-9"}}}),
              (std::vector<std::string>{"show VCS processor 84-9 for ABC",
                                        "VCS processor '84-9' not found on project 'ABC'"}));
    // An unknown project is reported under the command's own context, with the short name repeated
    // as given.
    EXPECT_EQ(f.fail_vcs({ProjectVcsCommands::List{{.short_name = "XYZ"}}}),
              (std::vector<std::string>{"list VCS processors for XYZ", "project 'XYZ' not found"}));
}

TEST(VcsAdd, PagesTheServersAndPostsTheBody) {
    VcsFixture f;
    std::vector<std::string> full;
    // Fills a page to the $top of 100, which is what makes the command go on to $skip=100.
    for (int n = 0; n < 100; ++n) full.push_back(fmt::format(R"({{"id":"83-{}","url":"https://s{}.example"}})", n, n));
    const std::string first = fmt::format("[{}]", fmt::join(full, ","));
    f.h.tracker.on(
        "GET", "/api/admin/vcsServers",
        [first](const support::Recorded& request) {
            // Both pages share a path, so the handler tells them apart by $skip and treats a
            // missing one as the first page.
            if (qorm_test::param(request.target, "$skip").value_or(0) == 0) return Reply::json(200, first);
            // Apart from the trailing slash the first entry differs from the wanted URL only in
            // case, so 83-201 in the posted body shows that matching went past it. Two entries
            // fall short of a full page and end the paging.
            return Reply::json(200, R"([{"id":"83-200","url":"https://G/"},{"id":"83-201","url":"https://g/"}])");
        },
        Match::path);
    f.h.tracker.on("POST", kProcessors, Reply::json(200, kReturned), Match::path);

    f.run_vcs({ProjectVcsCommands::Add{{.short_name = "ABC", .server = "https://g", .path = "o/r"}}});
    EXPECT_EQ(f.take_out(), "Added VCS processor 84-7 (o/r) to ABC.\n");
    // The server must be known before the post, since its id goes into the body; the processors
    // already on the project are not read.
    EXPECT_EQ(f.targets(), (std::vector<std::string>{kProjects, fmt::format("{}&$top=100&$skip=0", kServers),
                                                     fmt::format("{}&$top=100&$skip=100", kServers),
                                                     fmt::format("{}?fields={}", kProcessors, kProcessorFields)}));
    ASSERT_EQ(f.posts().size(), 1u);
    EXPECT_EQ(f.posts()[0].body,
              R"({"$type":"GiteaChangesProcessor","server":{"id":"83-201"},"path":"o/r","enabled":true})");
}

TEST(VcsAdd, ServerUrlsMatchWithoutTrailingSlashesOnly) {
    // Trailing slashes are dropped on both sides before comparing; case and leading blanks count.
    const std::tuple<const char*, const char*, bool> rows[] = {
        {"https://g/", "https://g", true},
        {"https://g", "https://g//", true},
        {"https://g", "https://G", false},
        {"https://g", " https://g", false},
    };
    for (const auto& [stored, given, matches] : rows) {
        VcsFixture f;
        f.servers(fmt::format(R"([{{"id":"83-1","url":"{}"}}])", stored));
        f.h.tracker.on("POST", kProcessors, Reply::json(200, kReturned), Match::path);
        const qorm::cli::ProjectVcsAddArgs args{.short_name = "ABC", .server = given, .path = "o/r"};
        if (matches) {
            f.run_vcs({ProjectVcsCommands::Add{args}});
            EXPECT_EQ(f.posts().size(), 1u) << given;
            continue;
        }
        // An unmatched server stops the command before the post, and the message repeats the URL
        // as typed, leading blank included.
        EXPECT_EQ(f.fail_vcs({ProjectVcsCommands::Add{args}}),
                  (std::vector<std::string>{
                      "add VCS processor to ABC",
                      fmt::format("VCS server '{}' is not configured in YouTrack; add it under Administration > "
                                  "Integrations > VCS first",
                                  given)}));
        EXPECT_TRUE(f.posts().empty());
    }
}

TEST(VcsAdd, BodiesAndOutputs) {
    using Args = qorm::cli::ProjectVcsAddArgs;
    // The path is posted untrimmed, and a branch specification given as empty is still sent,
    // whereas an absent one leaves its key out. The text output shows o/r without the blanks
    // because it is taken from the reply.
    const std::tuple<Args, const char*, const char*> rows[] = {
        {{.short_name = "ABC", .server = "https://g", .path = " o/r ", .disabled = true},
         R"({"$type":"GiteaChangesProcessor","server":{"id":"83-1"},"path":" o/r ","enabled":false})",
         "Added VCS processor 84-7 (o/r) to ABC.\n"},
        {{.short_name = "ABC", .server = "https://g", .path = "o/r", .branch_spec = ""},
         R"({"$type":"GiteaChangesProcessor","server":{"id":"83-1"},"path":"o/r","branchSpecification":"","enabled":true})",
         "Added VCS processor 84-7 (o/r) to ABC.\n"},
        {{.short_name = "ABC", .server = "https://g", .path = "o/r", .json = true},
         R"({"$type":"GiteaChangesProcessor","server":{"id":"83-1"},"path":"o/r","enabled":true})",
         "{\n  \"id\": \"84-7\",\n  \"$type\": \"GiteaChangesProcessor\",\n  \"enabled\": true,\n  \"path\": \"o/r\",\n"
         "  \"branchSpecification\": \"\",\n  \"committers\": \"\",\n  \"serverUrl\": \"https://g/\",\n"
         "  \"serverId\": \"83-1\"\n}\n"},
    };
    for (const auto& [args, body, out] : rows) {
        VcsFixture f;
        f.servers(R"([{"id":"83-1","url":"https://g"}])");
        f.h.tracker.on("POST", kProcessors, Reply::json(200, kReturned), Match::path);
        f.run_vcs({ProjectVcsCommands::Add{args}});
        // This has to be an ASSERT: with no recorded post, the indexing below would read past the
        // end.
        ASSERT_EQ(f.posts().size(), 1u);
        EXPECT_EQ(f.posts()[0].body, body);
        EXPECT_EQ(f.take_out(), out);
    }
}

TEST(VcsAdd, ABlankPathFailsBeforeAnyRequest) {
    VcsFixture f;
    // The blank path is caught ahead of the project lookup too, so the journal stays empty.
    EXPECT_EQ(f.fail_vcs({ProjectVcsCommands::Add{{.short_name = "ABC", .server = "https://g", .path = " \t"}}}),
              (std::vector<std::string>{"add VCS processor to ABC", "path is required"}));
    EXPECT_TRUE(f.h.tracker.journal().empty());
}

TEST(VcsUpdate, SendsWhatIsGivenAfterCheckingTheProcessor) {
    using Args = qorm::cli::ProjectVcsUpdateArgs;
    // Only the given options become keys: enabled set to false is sent, unlike enabled left out,
    // and an empty path is sent where adding refuses a blank one. With no option given, an empty
    // object is still posted.
    const std::pair<Args, const char*> rows[] = {
        {{.short_name = "ABC", .id = "84-1"}, "{}"},
        {{.short_name = "ABC", .id = "84-1", .enabled = false}, R"({"enabled":false})"},
        {{.short_name = "ABC", .id = "84-1", .enabled = true}, R"({"enabled":true})"},
        {{.short_name = "ABC", .id = "84-1", .path = ""}, R"({"path":""})"},
        {{.short_name = "ABC", .id = "84-1", .enabled = true, .path = "p", .branch_spec = "b"},
         R"({"path":"p","branchSpecification":"b","enabled":true})"},
    };
    const std::string one = fmt::format("{}/84-1", kProcessors);
    for (const auto& [args, body] : rows) {
        VcsFixture f;
        f.h.tracker.on("POST", one, Reply::json(200, R"({"id":"84-1","enabled":true})"), Match::path);
        f.run_vcs({ProjectVcsCommands::Update{args}});
        EXPECT_EQ(f.take_out(), "Updated VCS processor 84-1 for ABC.\n");
        // The project list is fetched twice before the settings are read and the change is posted.
        // The targets are compared whole, so an extra or reordered request fails here.
        EXPECT_EQ(f.targets(), (std::vector<std::string>{kProjects, kProjects, kVcsSettings,
                                                         fmt::format("{}?fields={}", one, kProcessorFields)}));
        ASSERT_EQ(f.h.tracker.requests("POST", one).size(), 1u);
        EXPECT_EQ(f.h.tracker.requests("POST", one)[0].body, body);
    }
}

TEST(VcsUpdateAndDelete, AMissingProcessorSendsNoChange) {
    VcsFixture f;
    // The id is looked up in the settings reply, which holds only 84-1 and 84-2; the journal check
    // below confirms that neither command went on to a POST or DELETE.
    EXPECT_EQ(f.fail_vcs({ProjectVcsCommands::Update{{.short_name = "ABC", .id = "84-9", .enabled = true}}}),
              (std::vector<std::string>{"update VCS processor 84-9 for ABC",
                                        "VCS processor '84-9' not found on project 'ABC'"}));
    EXPECT_EQ(f.fail_vcs({ProjectVcsCommands::Delete{{.short_name = "ABC", .id = "84-9"}}}),
              (std::vector<std::string>{"delete VCS processor 84-9 for ABC",
                                        "VCS processor '84-9' not found on project 'ABC'"}));
    for (const auto& request : f.h.tracker.journal()) EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(f.h.out.text(), "");
}

TEST(VcsDelete, SendsTheDeleteAndReports) {
    VcsFixture f;
    const std::string one = fmt::format("{}/84-1", kProcessors);
    f.h.tracker.on("DELETE", one, Reply::json(200, "{}"));
    f.run_vcs({ProjectVcsCommands::Delete{{.short_name = "ABC", .id = "84-1"}}});
    f.run_vcs({ProjectVcsCommands::Delete{{.short_name = "ABC", .id = "84-1", .json = true}}});
    EXPECT_EQ(f.take_out(),
              "Deleted VCS processor 84-1 from ABC.\n"
              "{\n  \"project\": \"ABC\",\n  \"action\": \"vcs-delete\",\n  \"id\": \"84-1\",\n  \"dry_run\": false,\n"
              "  \"ok\": true\n}\n");
    EXPECT_EQ(f.h.tracker.requests("DELETE", one).size(), 2u);

    // The first argument is quiet and the second dry run, so this is an ordinary delete with only
    // its confirmation silenced.
    f.h.mode(true, false);
    f.run_vcs({ProjectVcsCommands::Delete{{.short_name = "ABC", .id = "84-1"}}});
    EXPECT_EQ(f.take_out(), "");
}

TEST(VcsDryRun, DescribesTheRequestAndSendsNothing) {
    // The short name in angle brackets stands where the project id would be, since a dry run makes
    // no lookup.
    constexpr const char* kAdd = "POST /api/admin/projects/<ABC>/plugins/vcsIntegrationSettings/processors";
    constexpr const char* kUpdate = "POST /api/admin/projects/<ABC>/plugins/vcsIntegrationSettings/processors/84-1";
    constexpr const char* kDelete = "DELETE /api/admin/projects/<ABC>/plugins/vcsIntegrationSettings/processors/84-1";
    // Used by a loud and a quiet row. The payload shows the server's URL, trailing slash kept, in
    // place of the id that only a request could supply.
    const ProjectVcsCommands add{ProjectVcsCommands::Add{{.short_name = "ABC", .server = "https://g/", .path = "o/r"}}};
    // Each row holds a command, the quiet flag and the expected stdout. Quiet hides the text form
    // but not the JSON form. The payload puts enabled ahead of branchSpecification, the reverse of
    // the real body, and a blank path, which a real add refuses, is described like any other.
    const std::tuple<ProjectVcsCommands, bool, std::string> rows[] = {
        {add, false,
         fmt::format("DRY-RUN: would send {}\n"
                     R"(payload: {{"$type":"GiteaChangesProcessor","server":{{"url":"https://g/"}},"path":"o/r","enabled":true}})"
                     "\n",
                     kAdd)},
        {{ProjectVcsCommands::Add{
             {.short_name = "ABC", .server = "https://g/", .path = "  ", .branch_spec = "b", .disabled = true}}},
         false,
         fmt::format("DRY-RUN: would send {}\n"
                     R"(payload: {{"$type":"GiteaChangesProcessor","server":{{"url":"https://g/"}},"path":"  ","enabled":false,"branchSpecification":"b"}})"
                     "\n",
                     kAdd)},
        {{ProjectVcsCommands::Update{{.short_name = "ABC", .id = "84-1"}}}, false,
         fmt::format("DRY-RUN: would send {}\npayload: {{}}\n", kUpdate)},
        {{ProjectVcsCommands::Update{
             {.short_name = "ABC", .id = "84-1", .enabled = false, .path = "p", .branch_spec = "b"}}},
         false,
         fmt::format("DRY-RUN: would send {}\n"
                     R"(payload: {{"enabled":false,"path":"p","branchSpecification":"b"}})"
                     "\n",
                     kUpdate)},
        {{ProjectVcsCommands::Delete{{.short_name = "ABC", .id = "84-1"}}}, false,
         fmt::format("DRY-RUN: would send {}\n", kDelete)},
        {{ProjectVcsCommands::Delete{{.short_name = "ABC", .id = "84-1", .json = true}}}, true,
         fmt::format("{{\n  \"project\": \"ABC\",\n  \"action\": \"vcs-delete\",\n  \"dry_run\": true,\n"
                     "  \"endpoint\": \"{}\",\n  \"payload\": null\n}}\n",
                     kDelete)},
        {add, true, ""},
        {{ProjectVcsCommands::Update{{.short_name = "ABC", .id = "84-1", .json = true}}}, true,
         fmt::format("{{\n  \"project\": \"ABC\",\n  \"action\": \"vcs-update\",\n  \"dry_run\": true,\n"
                     "  \"endpoint\": \"{}\",\n  \"payload\": {{}}\n}}\n",
                     kUpdate)},
    };
    for (const auto& [cmd, quiet, out] : rows) {
        // The plain project fixture is enough here: no settings answer is registered because no
        // request may be made, not even the project list.
        ProjectFixture f;
        f.h.mode(quiet, true);
        f.run_vcs(cmd);
        EXPECT_EQ(f.take_out(), out);
        EXPECT_TRUE(f.h.tracker.journal().empty());
    }
}

}  // namespace
