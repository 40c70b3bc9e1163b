/*
 * Checks the handling of a project's VCS processors: parsing, request bodies, paths, and the list,
 * get, create, update and delete calls against a scripted tracker. Calls name the project by short
 * name, which is first resolved to an id through the project list. Processors are read from an
 * array nested in the project's plugins but written through a separate processors path. Create
 * also looks up the configured servers to turn a URL into a server id, and update and delete first
 * make sure that the processor exists. The journal shows the order of requests and that refused
 * calls write nothing.
 */
#include "quarnet/api/vcs.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "base/json.hpp"
#include "quarnet/api/error.hpp"
#include "invalid_message.hpp"
#include "support/tracker_session.hpp"

namespace {

using base::json::Raw;
using quarnet::api::ApiError;

constexpr const char* kVcsProjectsPage =
    "/api/admin/projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)"
    "&$top=100&$skip=0";
// Shared by the nested read and by the `fields` parameter of the create and update requests, so
// that replies to both have the same shape.
constexpr const char* kProcessorFields = "id,$type,enabled,path,branchSpecification,committers,server(id,url)";
// The project id behind this path is `0/7`, with its slash encoded so that it stays within one
// path segment.
constexpr const char* kProcessors = "/api/admin/projects/0%2F7/plugins/vcsIntegrationSettings/processors";
constexpr const char* kServers = "/api/admin/vcsServers?fields=id,url&$top=100&$skip=0";

std::string project_plugins_target() {
    return fmt::format("/api/admin/projects/0%2F7?fields=plugins(vcsIntegrationSettings(processors({})))",
                       kProcessorFields);
}

void serve_project(support::TrackerSession& s) {
    s.tracker.on("GET", kVcsProjectsPage, support::Reply::json(200, R"([{"id":"0/7","shortName":"ABC"}])"));
}

// `processors` is inserted as raw JSON and has to be a complete array. The run of closing braces
// first ends the placeholder and then gives three literal braces, one for each nested object.
void serve_processors(support::TrackerSession& s, std::string processors) {
    s.tracker.on("GET", project_plugins_target(),
                 support::Reply::json(200, fmt::format(R"({{"plugins":{{"vcsIntegrationSettings":{{"processors":{}}}}}}})",
                                                       processors)));
}

using quarnet_test::invalid_message;

TEST(VcsProcessorParse, NeverFails) {
    struct Case {
        const char* json;
        quarnet::models::VcsProcessor expected;
    };
    // The expected values are positional, and the server's URL comes before its id, the reverse of
    // the JSON. A field of the wrong type falls back to its empty value without affecting the
    // others: the string `"true"` gives false, and a numeric server id is dropped while the URL
    // beside it is kept. Input that is not an object gives a default processor.
    const Case cases[] = {
        {R"({"id":"p1","$type":"GiteaChangesProcessor","enabled":true,"path":"o/r","branchSpecification":"+:*",)"
         R"("committers":"c","server":{"id":"s1","url":"https://git"},"extra":1})",
         {"p1", "GiteaChangesProcessor", true, "o/r", "+:*", "c", "https://git", "s1"}},
        {R"({"id":"p2","committers":{"a":1},"enabled":"true","path":null,"$type":3})", {"p2", "", false, "", "", "", "", ""}},
        {R"({"id":"p3","server":"s1","committers":[]})", {"p3", "", false, "", "", "", "", ""}},
        {R"({"server":{"id":5,"url":"u"}})", {"", "", false, "", "", "", "u", ""}},
        {R"(["p1",true])", {}},
        {R"(null)", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quarnet::api::parse_vcs_processor(Raw::parse(c.json)), c.expected) << c.json;
    }
}

TEST(VcsProcessorBody, KeysInOrderEachOnlyWhenGiven) {
    using quarnet::api::build_vcs_processor_body;
    // `{}` stands for "not given" and leaves the key out. An empty string or false is a given
    // value and is written, as the next check shows.
    EXPECT_EQ(build_vcs_processor_body({}, {}, {}, {}, {}).dump(), "{}");
    EXPECT_EQ(build_vcs_processor_body("K", "s1", " p ", "", false).dump(),
              R"({"$type":"K","server":{"id":"s1"},"path":" p ","branchSpecification":"","enabled":false})");
    EXPECT_EQ(build_vcs_processor_body({}, {}, {}, {}, true).dump(), R"({"enabled":true})");
}

TEST(VcsProcessorsPath, EncodesTheProjectId) {
    EXPECT_EQ(quarnet::api::vcs_processors_path("0/7"), kProcessors);
    EXPECT_EQ(quarnet::api::vcs_processors_path("0-7"),
              "/api/admin/projects/0-7/plugins/vcsIntegrationSettings/processors");
}

TEST(ListVcsProcessors, ReadsTheNestedArrayOrNothing) {
    // A missing or null step on the way to the array, or an object in its place, counts as no
    // processors and not as an error.
    const std::pair<std::string, std::size_t> replies[] = {
        {"{}", 0},
        {R"({"plugins":null})", 0},
        {R"({"plugins":{"vcsIntegrationSettings":{}}})", 0},
        {R"({"plugins":{"vcsIntegrationSettings":{"processors":null}}})", 0},
        {R"({"plugins":{"vcsIntegrationSettings":{"processors":{"id":"p"}}}})", 0},
        {R"({"plugins":{"vcsIntegrationSettings":{"processors":[{"id":"p1"},{"id":"p2"}]}}})", 2},
    };
    for (const auto& [reply, count] : replies) {
        support::TrackerSession s;
        serve_project(s);
        s.tracker.on("GET", project_plugins_target(), support::Reply::json(200, reply));
        const auto processors = s.run(quarnet::api::list_project_vcs_processors(s.client(), "ABC"));
        EXPECT_EQ(processors.size(), count) << reply;
        // One request for the project list and one for the plugins.
        EXPECT_EQ(s.tracker.journal().size(), 2u);
    }
}

TEST(GetVcsProcessor, FirstExactIdOrNotFound) {
    support::TrackerSession s;
    serve_project(s);
    // Two processors share an id so that the path tells which one was returned.
    serve_processors(s, R"([{"id":"p1","path":"a"},{"id":"p1","path":"b"}])");
    EXPECT_EQ(s.run(quarnet::api::get_project_vcs_processor(s.client(), "ABC", "p1")).path, "a");
    // Ids are compared with regard to case, so `P1` does not find `p1`.
    EXPECT_EQ(invalid_message([&] { s.run(quarnet::api::get_project_vcs_processor(s.client(), "ABC", "P1")); }),
              "VCS processor 'P1' not found on project 'ABC'");
    // A wrong project name is reported as such, before any processor is looked for.
    EXPECT_EQ(invalid_message([&] { s.run(quarnet::api::get_project_vcs_processor(s.client(), "abc", "p1")); }),
              "project 'abc' not found");
}

constexpr const char* kCreated =
    R"({"id":"p9","$type":"GiteaChangesProcessor","enabled":true,"path":"o/r","server":{"id":"s2","url":"x"}})";

TEST(CreateVcsProcessor, FindsTheServerDespiteTrailingSlashes) {
    struct Case {
        std::string stored;
        std::string requested;
    };
    const Case cases[] = {
        {"https://git.example", "https://git.example/"},
        {"https://git.example/", "https://git.example"},
        {"https://git.example///", "https://git.example/"},
        {"https://git.example", "https://git.example"},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        serve_project(s);
        // `s2` and `s3` hold the same URL, so the request must carry the id of the first match;
        // `s1` is there so that simply taking the first server fails.
        s.tracker.on("GET", kServers,
                     support::Reply::json(200, fmt::format(R"([{{"id":"s1","url":"https://other"}},)"
                                                           R"({{"id":"s2","url":"{}"}},{{"id":"s3","url":"{}"}}])",
                                                           c.stored, c.stored)));
        const auto target = fmt::format("{}?fields={}", kProcessors, kProcessorFields);
        s.tracker.on("POST", target, support::Reply::json(200, kCreated));

        const auto created = s.run(quarnet::api::create_project_vcs_processor(s.client(), "ABC", c.requested,
                                                                             " o/r ", "+:refs/heads/*", true));
        EXPECT_EQ(created.id, "p9");
        // This id comes from the canned reply. Which server was really chosen shows in the request
        // body checked below.
        EXPECT_EQ(created.server_id, "s2");
        const auto journal = s.tracker.journal();
        ASSERT_EQ(journal.size(), 3u) << c.requested;
        EXPECT_EQ(journal[1].target, kServers);
        EXPECT_EQ(journal[2].method, "POST");
        EXPECT_EQ(journal[2].target, target);
        // The path is sent with its surrounding spaces, and the key order is part of the
        // comparison.
        EXPECT_EQ(journal[2].body,
                  R"({"$type":"GiteaChangesProcessor","server":{"id":"s2"},"path":" o/r ",)"
                  R"("branchSpecification":"+:refs/heads/*","enabled":true})");
    }
}

TEST(CreateVcsProcessor, WithoutBranchAndDisabled) {
    support::TrackerSession s;
    serve_project(s);
    s.tracker.on("GET", kServers, support::Reply::json(200, R"([{"id":"s1","url":"https://git"}])"));
    s.tracker.on("POST", fmt::format("{}?fields={}", kProcessors, kProcessorFields), support::Reply::json(200, kCreated));
    // No branch means no `branchSpecification` key at all, whereas `enabled` is sent even when
    // false.
    s.run(quarnet::api::create_project_vcs_processor(s.client(), "ABC", "https://git", "o/r", std::nullopt, false));
    // Found by the path alone, although the request also carries a `fields` parameter.
    const auto posts = s.tracker.requests("POST", kProcessors);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, R"({"$type":"GiteaChangesProcessor","server":{"id":"s1"},"path":"o/r","enabled":false})");
}

TEST(CreateVcsProcessor, RefusesABlankPathAndAnUnknownServer) {
    support::TrackerSession s;
    serve_project(s);
    s.tracker.on("GET", kServers, support::Reply::json(200, R"([{"id":"s1","url":"https://git.example"}])"));

    // A path of spaces only is refused before the first request, so even the project list is not
    // read.
    EXPECT_EQ(invalid_message([&] {
                  s.run(quarnet::api::create_project_vcs_processor(s.client(), "ABC", "https://git.example", "   ",
                                                                   std::nullopt, true));
              }),
              "path is required");
    EXPECT_TRUE(s.tracker.journal().empty());

    // Only trailing slashes are evened out, not case, so `GIT.example` does not match
    // `git.example`. The message repeats the URL as it was given, slashes included.
    EXPECT_EQ(invalid_message([&] {
                  s.run(quarnet::api::create_project_vcs_processor(s.client(), "ABC", "https://GIT.example//", "o/r",
                                                                   std::nullopt, true));
              }),
              "VCS server 'https://GIT.example//' is not configured in YouTrack; add it under Administration > "
              "Integrations > VCS first");
    EXPECT_TRUE(s.tracker.requests("POST", kProcessors).empty());
}

// An empty optional means that the field is left unchanged and its key is not sent.
struct ProcessorUpdateCase {
    std::optional<std::string> path;
    std::optional<std::string> branch;
    std::optional<bool> enabled;
    std::string body;
};

TEST(UpdateVcsProcessor, SendsOnlyTheGivenKeysToTheEncodedId) {
    // With nothing to change, a request with the body `{}` still goes out. An empty path is
    // accepted here and sent, whereas create refuses a blank one.
    const ProcessorUpdateCase cases[] = {
        {std::nullopt, std::nullopt, false, R"({"enabled":false})"},
        {std::nullopt, std::nullopt, std::nullopt, "{}"},
        {"", "b", true, R"({"path":"","branchSpecification":"b","enabled":true})"},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        serve_project(s);
        serve_processors(s, R"([{"id":"p 1/x"}])");
        // The id is compared in its plain form, `p 1/x`, but goes into the path encoded, as
        // `p%201%2Fx`.
        const auto target = fmt::format("{}/p%201%2Fx?fields={}", kProcessors, kProcessorFields);
        s.tracker.on("POST", target, support::Reply::json(200, R"({"id":"p 1/x","enabled":false})"));

        const auto updated = s.run(
            quarnet::api::update_project_vcs_processor(s.client(), "ABC", "p 1/x", c.path, c.branch, c.enabled));
        EXPECT_EQ(updated.id, "p 1/x");
        const auto journal = s.tracker.journal();
        ASSERT_EQ(journal.size(), 4u);  // project, project again, processors, POST
        EXPECT_EQ(journal[3].target, target);
        EXPECT_EQ(journal[3].body, c.body);
    }
}

TEST(DeleteVcsProcessor, DeletesAnExistingProcessorOnly) {
    support::TrackerSession s;
    serve_project(s);
    serve_processors(s, R"([{"id":"p 1/x"}])");
    // Unlike create and update, the delete request has no `fields` parameter.
    const auto target = fmt::format("{}/p%201%2Fx", kProcessors);
    s.tracker.on("DELETE", target, support::Reply::json(200, "{}"));

    s.run(quarnet::api::delete_project_vcs_processor(s.client(), "ABC", "p 1/x"));
    auto deletes = s.tracker.requests("DELETE", target);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].target, target);

    // Drops the successful DELETE, so that the loop at the end sees only the two calls that must
    // fail.
    s.tracker.clear_journal();
    EXPECT_EQ(invalid_message([&] { s.run(quarnet::api::delete_project_vcs_processor(s.client(), "ABC", "p2")); }),
              "VCS processor 'p2' not found on project 'ABC'");
    EXPECT_EQ(invalid_message([&] {
                  s.run(quarnet::api::update_project_vcs_processor(s.client(), "ABC", "p2", "x", {}, {}));
              }),
              "VCS processor 'p2' not found on project 'ABC'");
    // Both calls may read in order to look for `p2`, but neither may go on to a POST or DELETE.
    for (const auto& r : s.tracker.journal()) {
        EXPECT_EQ(r.method, "GET");
    }
}

}  // namespace
