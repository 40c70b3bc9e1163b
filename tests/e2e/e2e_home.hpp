/*
 * Runs the binary with HOME set to a throwaway directory, so what it reads and writes there is
 * what a test can prepare and inspect. The write functions lay down instance and pointer files
 * before a run, in the same form a login leaves them.
 */
#pragma once
// A temporary home for runs of the binary, and the files qorm keeps there.

#include <filesystem>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "support/qorm_process.hpp"
#include "support/scoped_env.hpp"

namespace qorm_test {

struct E2eHome {
    TempDir dir;

    std::filesystem::path store() const { return dir.path() / ".config" / "brankel"; }
    std::filesystem::path instance_file(const std::string& name) const {
        return store() / fmt::format("config-{}.yml", name);
    }
    std::filesystem::path pointer_file() const { return store() / "config.yml"; }

    void write_instance(const std::string& name, const std::string& url, const std::string& token) const {
        // Does nothing if the folder exists, so instances and the pointer can be written in either
        // order.
        std::filesystem::create_directories(store());
        write_text(instance_file(name), fmt::format("url: {}\ntoken: {}\n", url, token));
    }
    void write_pointer(const std::string& name) const {
        std::filesystem::create_directories(store());
        write_text(pointer_file(), fmt::format("default: {}\n", name));
    }

    /// Runs qorm with HOME here.
    QormResult run(QormRun run) const {
        // The run was taken by value, so this entry doesn't reach the caller's copy, which can be
        // changed and run again.
        run.env.emplace_back("HOME", dir.path().string());
        return run_qorm(run);
    }
    QormResult run(std::vector<std::string> args) const { return run(QormRun{.args = std::move(args)}); }
};

}  // namespace qorm_test
