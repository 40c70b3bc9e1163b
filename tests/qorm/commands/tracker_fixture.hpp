#pragma once
// A command harness whose default instance "work" points at its fake
// tracker, for the commands that talk to a tracker.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "qorm/commands/command_harness.hpp"
#include "qorm/commands/context.hpp"

namespace qorm_test {

inline constexpr const char* kToken = "perm:abcdefghijklmnop";

struct TrackerFixture {
    CommandHarness h;
    /// The --config file, when a test gives one.
    std::optional<std::filesystem::path> config_file;

    /// `extra` holds further YAML lines of the instance file (board_name: ...).
    explicit TrackerFixture(const std::string& extra = {}) {
        h.write_instance("work", h.tracker.base_url(), kToken, extra);
        h.write_pointer("work");
    }

    qorm::commands::ConfigChoice choice() const { return {config_file, std::nullopt}; }

    /// Runs one command to its end with a fresh context.
    template <class Command>
    void run(Command&& command) {
        const auto ctx = h.context();
        h.run(command(ctx, choice()));
    }

    /// The error chain of a command that must fail.
    template <class Command>
    std::vector<std::string> fail(Command&& command) {
        return h.failure([&] { run(std::forward<Command>(command)); });
    }

    /// The targets the tracker received, in order.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& request : h.tracker.journal()) out.push_back(request.target);
        return out;
    }
};

}  // namespace qorm_test
