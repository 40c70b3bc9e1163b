#include "qorm/build_info.hpp"

namespace qorm::build_info {

// The commit and build time join the banner once the build records them.
std::string version_banner() { return "0.1.0"; }

}  // namespace qorm::build_info
