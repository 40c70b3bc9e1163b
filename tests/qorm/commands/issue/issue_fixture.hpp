#pragma once
// Runs `qorm issue` subcommands in-process against the fixture's fake tracker.

#include <string>
#include <utility>
#include <vector>

#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/issue/issue.hpp"
#include "qorm/commands/tracker_fixture.hpp"

namespace qorm_test {

/// A fixture command that runs `command` through the family's router.
inline auto issue_route(qorm::cli::IssueCommands command) {
    return [command = std::move(command)](const qorm::commands::Context& ctx, qorm::commands::ConfigChoice choice) {
        return qorm::commands::issue::run(ctx, command, choice);
    };
}

struct IssueFixture : TrackerFixture {
    using TrackerFixture::TrackerFixture;

    /// Runs the subcommand through the family's router.
    void issue(qorm::cli::IssueCommands command) { run(issue_route(std::move(command))); }

    /// The error chain of a subcommand that must fail.
    std::vector<std::string> issue_fails(qorm::cli::IssueCommands command) { return fail(issue_route(std::move(command))); }

    /// Every request but the reads, for "nothing was changed" checks.
    std::vector<std::string> changes() const {
        std::vector<std::string> out;
        for (const auto& request : h.tracker.journal()) {
            if (request.method != "GET") out.push_back(request.method + " " + request.target);
        }
        return out;
    }
};

}  // namespace qorm_test
