// The project tools' result texts.

#include "pellox/tools/projects.hpp"

#include <gtest/gtest.h>

#include "pellox/tools/tool_call.hpp"
#include "support/fake_tracker.hpp"

namespace {

namespace projects = pellox::tools::projects;
using pellox_test::call_tool;
using support::Match;
using support::Reply;

// The first processor leaves out two of the keys and the second gives two of them the wrong type,
// so both sources of empty values are covered: the string "yes" becomes false rather than true,
// and the number 7 becomes an empty string rather than "7".
TEST(ProjectTools, VcsProcessorsShowAllEightKeysEvenWhenEmpty) {
    support::TrackerSession s;
    // "ABC" is a short name while the second route is keyed by id, so this listing is what lets
    // the tool turn ABC into 0-1.
    s.tracker.on("GET", "/api/admin/projects", Reply::json(200, R"([{"id":"0-1","shortName":"ABC"}])"), Match::path);
    s.tracker.on("GET", "/api/admin/projects/0-1",
                 Reply::json(200, R"({"plugins":{"vcsIntegrationSettings":{"processors":[)"
                                  R"({"id":"84-1","$type":"GiteaChangesProcessor","enabled":true,"path":"o/r",)"
                                  R"("server":{"id":"83-1","url":"https://g/"}},)"
                                  R"({"id":"84-2","enabled":"yes","committers":7}]}}})"),
                 Match::path);
    const auto out = call_tool(s, &projects::list_vcs_processors, projects::ProjectRefArgs{"ABC"});
    EXPECT_EQ(out.text, R"([
  {
    "id": "84-1",
    "$type": "GiteaChangesProcessor",
    "enabled": true,
    "path": "o/r",
    "branchSpecification": "",
    "committers": "",
    "serverUrl": "https://g/",
    "serverId": "83-1"
  },
  {
    "id": "84-2",
    "$type": "",
    "enabled": false,
    "path": "",
    "branchSpecification": "",
    "committers": "",
    "serverUrl": "",
    "serverId": ""
  }
])") << out.message;
}

}  // namespace
