#pragma once
// A fake tracker with projects, for the `qorm project` tests.

#include <string>
#include <vector>

#include "qorm/commands/project/project.hpp"
#include "qorm/commands/tracker_fixture.hpp"

namespace qorm_test {

inline constexpr const char* kProjects =
    "/api/admin/projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)"
    "&$top=100&$skip=0";

/// ABC (0-1) with a leader and a two-line description, OLD (0-2) archived
/// without a leader.
inline constexpr const char* kTwoProjects =
    R"([{"id":"0-1","shortName":"ABC","name":"Alpha","description":"first\nsecond","archived":false,)"
    R"("leader":{"id":"1-1","login":"jd","fullName":"Jane Doe","email":"jd@x","banned":false},"$type":"Project"},)"
    R"({"id":"0-2","shortName":"OLD","name":"Old one","description":null,"archived":true,"leader":null}])";

struct ProjectFixture : TrackerFixture {
    explicit ProjectFixture(const std::string& projects = kTwoProjects) {
        h.tracker.on("GET", kProjects, support::Reply::json(200, projects));
    }

    void run_project(qorm::cli::ProjectCommands cmd) {
        run([&](const qorm::commands::Context& ctx, qorm::commands::ConfigChoice choice) {
            return qorm::commands::project::run(ctx, cmd, choice);
        });
    }
    std::vector<std::string> fail_project(qorm::cli::ProjectCommands cmd) {
        return fail([&](const qorm::commands::Context& ctx, qorm::commands::ConfigChoice choice) {
            return qorm::commands::project::run(ctx, cmd, choice);
        });
    }

    /// Runs a `project vcs` subcommand.
    void run_vcs(qorm::cli::ProjectVcsCommands cmd) { run_project({qorm::cli::ProjectCommands::Vcs{std::move(cmd)}}); }
    std::vector<std::string> fail_vcs(qorm::cli::ProjectVcsCommands cmd) {
        return fail_project({qorm::cli::ProjectCommands::Vcs{std::move(cmd)}});
    }

    /// What stdout holds, emptied for the next command.
    std::string take_out() {
        std::string text = h.out.text();
        h.out.clear();
        return text;
    }
};

}  // namespace qorm_test
