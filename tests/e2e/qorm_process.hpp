#pragma once
// Runs the built qorm binary with a temporary HOME holding one instance
// "work" that points at a fake tracker.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_tracker.hpp"
#include "support/scoped_env.hpp"
#include "sys/process.hpp"

namespace qorm_e2e {

class QormProcess {
public:
    QormProcess() {
        env_.set("HOME", home_.path().string())
            .set("XDG_CONFIG_HOME", std::nullopt)
            .set("BRANKEL_CONFIG", std::nullopt)
            .set("BRANKEL_INSTANCE", std::nullopt)
            .set("QORM_LOG", std::nullopt)
            .set("BROWSER", std::nullopt);
    }

    /// Writes the instance "work" and makes it the default.
    void login(const std::string& token = "perm:abcdefghijklmnop") {
        std::filesystem::create_directories(store());
        qorm_test::write_text(store() / "config-work.yml", fmt::format("url: {}\ntoken: {}\n", tracker.base_url(), token));
        qorm_test::write_text(store() / "config.yml", "default: work\n");
    }

    /// Runs qorm with `args` to its end.
    sys::process::Output run(std::vector<std::string> args) {
        const char* binary = std::getenv("QORM_BINARY");
        args.insert(args.begin(), binary ? binary : QORM_BINARY_DIR "/qorm");
        return sys::process::run(args, true);
    }

    qorm_test::ScopedEnv& env() { return env_; }
    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path store() const { return home_.path() / ".config" / "brankel"; }

private:
    qorm_test::TempDir home_;
    qorm_test::ScopedEnv env_;

public:
    support::FakeTracker tracker;
};

}  // namespace qorm_e2e
