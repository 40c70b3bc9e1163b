#pragma once
// Stand-ins for a downloaded qorm: small scripts that print a banner, and a
// folder the current user may not write to.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace qorm_test {

/// A script whose --version prints `banner` (nothing when empty) and exits
/// with `status`.
inline std::string banner_script(const std::string& banner, int status = 0) {
    std::string script = "#!/bin/sh\n";
    if (!banner.empty()) script += fmt::format("echo '{}'\n", banner);
    script += fmt::format("exit {}\n", status);
    return script;
}

/// Makes `folder` refuse new files to this process: mode 0555, or for root,
/// whom modes do not stop, the immutable attribute. False when neither can
/// be set; the destructor undoes it.
class LockedFolder {
public:
    explicit LockedFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        if (::geteuid() != 0) {
            locked_ = ::chmod(folder_.c_str(), 0555) == 0;
        } else {
            locked_ = std::system(fmt::format("chattr +i '{}' 2>/dev/null", folder_.string()).c_str()) == 0;
            immutable_ = locked_;
        }
    }
    ~LockedFolder() {
        if (!locked_) return;
        if (immutable_) {
            [[maybe_unused]] const int ignored = std::system(fmt::format("chattr -i '{}'", folder_.string()).c_str());
        } else {
            ::chmod(folder_.c_str(), 0755);
        }
    }
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    bool locked() const { return locked_; }

private:
    std::filesystem::path folder_;
    bool locked_ = false;
    bool immutable_ = false;
};

}  // namespace qorm_test
