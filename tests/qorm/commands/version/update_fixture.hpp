#pragma once
// Stand-ins for a downloaded qorm: small scripts that print a banner.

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

}  // namespace qorm_test
