#pragma once
// Test helpers: a temporary folder removed at the end of the test, and
// environment variables set or unset for the length of a scope.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qorm_test {

class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

    /// Sets the variable, or unsets it for std::nullopt, until the scope ends.
    ScopedEnv& set(const std::string& name, std::optional<std::string> value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

/// Reads a whole file for comparisons.
std::string read_text(const std::filesystem::path& path);

/// Writes a file for a test's set-up.
void write_text(const std::filesystem::path& path, const std::string& text);

/// The names of the entries directly in `folder`.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

/// The permission bits of a file or folder.
unsigned mode_of(const std::filesystem::path& path);

/// The id of a process that has ended: what a killed run's files are named by.
int ended_process_id();

}  // namespace qorm_test
