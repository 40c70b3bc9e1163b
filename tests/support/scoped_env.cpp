/*
 * Gives tests a throwaway folder, environment changes that undo themselves, and small file and
 * process helpers. The file helpers and the fork throw on failure, so a broken set-up ends the
 * test instead of skewing its result.
 */
#include "support/scoped_env.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qorm_test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qorm-test-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so it gets the string's own buffer and path_
    // is taken afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code keeps the destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::~ScopedEnv() {
    // Newest first: after setting one name to "1" and then "2", the saved values are the original
    // and "1", and undoing backwards ends at the original.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

ScopedEnv& ScopedEnv::set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    // Copied before the change, because setenv may invalidate the pointer getenv gave.
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
    return *this;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    // An empty file sets failbit on `out`, yet str() still gives the empty text.
    out << in.rdbuf();
    return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
    // Drops the file type but keeps set-user-ID, set-group-ID and sticky beside the nine
    // permission bits.
    return info.st_mode & 07777;
}

int ended_process_id() {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stdio buffers inherited from the test.
    if (child == 0) ::_exit(0);
    if (child < 0) throw std::runtime_error("fork failed");
    int status = 0;
    // Reaping the child matters: a zombie would still hold its id.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return child;
}

}  // namespace qorm_test
