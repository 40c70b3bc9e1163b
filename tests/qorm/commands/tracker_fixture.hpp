#pragma once
// A command harness whose default instance "work" points at its fake
// tracker, for the commands that talk to a tracker.

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qorm/commands/command_harness.hpp"
#include "qorm/commands/context.hpp"
#include "support/fake_tracker.hpp"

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

/// The issue search path, up to the query text.
inline constexpr std::string_view kSearch =
    "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name)),"
    "assignee(fullName,login)&query=";

/// The number after "&NAME=" in a request target.
inline std::optional<unsigned> param(std::string_view target, std::string_view name) {
    const auto at = target.find(fmt::format("&{}=", name));
    if (at == std::string_view::npos) return std::nullopt;
    unsigned value = 0;
    const auto digits = target.substr(at + name.size() + 2);
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

/// A JSON array of the issues P-FROM onwards, summaries "issue N".
inline std::string numbered_issues(unsigned from, unsigned count) {
    std::vector<std::string> items;
    for (unsigned n = from; n < from + count; ++n) {
        items.push_back(fmt::format(R"({{"idReadable":"P-{}","summary":"issue {}","customFields":[],"$type":"Issue"}})", n, n));
    }
    return fmt::format("[{}]", fmt::join(items, ","));
}

/// Serves `total` issues P-1..P-total page by page, and one sprint per issue.
inline void serve_issues(support::FakeTracker& tracker, unsigned total) {
    tracker.on(
        "GET", "/api/issues",
        [total](const support::Recorded& request) {
            const unsigned skip = param(request.target, "$skip").value_or(0);
            const unsigned top = param(request.target, "$top").value_or(total);
            const unsigned first = std::min(skip, total);
            return support::Reply::json(200, numbered_issues(first + 1, std::min(top, total - first)));
        },
        support::Match::path);
    tracker.on("GET", "/api/issues/", support::Reply::json(200, R"([{"id":"1-1","name":"Sprint 1"}])"), support::Match::prefix);
}

}  // namespace qorm_test
