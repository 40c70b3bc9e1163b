#pragma once
// What the build fixes about the program.

#include <string>

namespace qorm::build_info {

/// The text that `qorm --version` prints after "qorm ".
std::string version_banner();

}  // namespace qorm::build_info
