#pragma once
// A file or folder that the current user may not write to.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace qorm_test {

/// Makes `path` refuse writes by this process (a folder: new files in it):
/// mode 0555, or for root, whom modes do not stop, the immutable attribute.
/// locked() is false when neither can be set; the destructor undoes it.
class LockedPath {
public:
    explicit LockedPath(std::filesystem::path path) : path_(std::move(path)) {
        struct stat info {};
        if (::stat(path_.c_str(), &info) != 0) return;
        mode_ = info.st_mode & 07777;
        if (::geteuid() != 0) {
            locked_ = ::chmod(path_.c_str(), 0555) == 0;
        } else {
            locked_ = std::system(fmt::format("chattr +i '{}' 2>/dev/null", path_.string()).c_str()) == 0;
            immutable_ = locked_;
        }
    }
    ~LockedPath() {
        if (!locked_) return;
        if (immutable_) {
            [[maybe_unused]] const int ignored = std::system(fmt::format("chattr -i '{}'", path_.string()).c_str());
        } else {
            ::chmod(path_.c_str(), mode_);
        }
    }
    LockedPath(const LockedPath&) = delete;
    LockedPath& operator=(const LockedPath&) = delete;

    bool locked() const { return locked_; }

private:
    std::filesystem::path path_;
    mode_t mode_ = 0755;
    bool locked_ = false;
    bool immutable_ = false;
};

}  // namespace qorm_test
