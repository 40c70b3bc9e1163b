/*
 * Fixes the JSON rules for projects and for the two version control records, a server and a
 * processor. Projects are read and rewritten through round, and their errors are checked inside a
 * list because one bad element fails the whole read. Servers are checked on reading and processors
 * on writing only.
 */
#include "quarnet/models/project.hpp"

#include <gtest/gtest.h>

#include "read_helpers.hpp"

namespace {

using base::json::read_text;
using quarnet::models::Project;
using quarnet::models::VcsProcessor;
using quarnet::models::VcsServer;
using record_test::compact;
using record_test::read_error;
using record_test::round;

// Only id and shortName are required, in the object form and in the positional one. A missing
// leader is written as null instead of being left out, and a partial leader is filled up with
// empty strings.
TEST(ProjectRecord, ReadingAndKeysWritten) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {R"({"id":"0-1","shortName":"DEMO"})",
         R"({"id":"0-1","shortName":"DEMO","name":"","description":"","archived":false,"leader":null})"},
        {R"({"id":"0-1","shortName":"DEMO","name":null,"description":null,"leader":null})",
         R"({"id":"0-1","shortName":"DEMO","name":"","description":"","archived":false,"leader":null})"},
        {R"({"id":"0-1","shortName":"DEMO","archived":true,"leader":{"login":"jo","banned":false}})",
         R"({"id":"0-1","shortName":"DEMO","name":"","description":"","archived":true,)"
         R"("leader":{"id":"","login":"jo","fullName":"","email":"","banned":false}})"},
        {R"(["0-1","DEMO"])", R"({"id":"0-1","shortName":"DEMO","name":"","description":"","archived":false,"leader":null})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round<Project>(c.text), c.written) << c.text;
    }
}

TEST(ProjectRecord, ErrorsFailTheWholePage) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Null is fine for name, description and leader but not for archived, shortName or the
    // leader's banned flag. An unexpected object is reported before its brace is consumed, so
    // column 43 is the colon in front of it. The last message asks for 6 elements, yet two are
    // enough, as the positional case above shows.
    const Case cases[] = {
        {R"([{"id":"0-1","shortName":"A"},{"id":"0-2"}])", "missing field `shortName` at line 1 column 42"},
        {R"([{"id":"0-1","shortName":"A","archived":null}])", "invalid type: null, expected a boolean at line 1 column 44"},
        {R"([{"id":"0-1","shortName":null}])", "invalid type: null, expected a string at line 1 column 29"},
        {R"([{"id":"0-1","shortName":"A","description":{}}])", "invalid type: map, expected a string at line 1 column 43"},
        {R"([{"id":"0-1","shortName":"A","leader":{"banned":null}}])", "invalid type: null, expected a boolean at line 1 column 52"},
        {R"([["0-1"]])", "invalid length 1, expected struct Project with 6 elements at line 1 column 8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_error<std::vector<Project>>(c.text), c.error) << c.text;
    }
}

// Null, a missing key, an empty object and an empty array all lead to empty strings, so a server
// read without an error may still have no id or url. A number or a bare string is refused.
TEST(VcsServerRecord, NullReadsAsEmptyAndOtherTypesFail) {
    const auto servers = read_text<std::vector<VcsServer>>(R"([{"id":"1","url":null},{},[],["2","https://git.example"]])");
    ASSERT_EQ(servers.size(), 4u);
    EXPECT_EQ(servers[0], (VcsServer{"1", ""}));
    EXPECT_EQ(servers[2], VcsServer{});
    EXPECT_EQ(servers[3].url, "https://git.example");
    EXPECT_EQ(read_error<std::vector<VcsServer>>(R"([{"url":5}])"), "invalid type: integer `5`, expected a string at line 1 column 9");
    EXPECT_EQ(read_error<std::vector<VcsServer>>(R"(["x"])"), "invalid type: string \"x\", expected struct VcsServer at line 1 column 4");
}

// Of the empty strings only the type and the server id lose their keys; path, committers and the
// rest are written as empty text. The second initializer is positional, so swapping two string
// members of the struct would still compile and show up only in the expected JSON.
TEST(VcsProcessorRecord, FlatFormLeavesOutAnEmptyTypeAndServerId) {
    EXPECT_EQ(compact(VcsProcessor{.id = "p1"}),
              R"({"id":"p1","enabled":false,"path":"","branchSpecification":"","committers":"","serverUrl":""})");
    const VcsProcessor full{"p2", "GiteaChangesProcessor", true, "org/repo", "+:refs/heads/*", "-:bot", "https://git.example", "s1"};
    EXPECT_EQ(compact(full),
              R"({"id":"p2","$type":"GiteaChangesProcessor","enabled":true,"path":"org/repo",)"
              R"("branchSpecification":"+:refs/heads/*","committers":"-:bot","serverUrl":"https://git.example","serverId":"s1"})");
}

}  // namespace
