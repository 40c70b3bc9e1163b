// The in-process tests' build: a fixed commit and time, so their texts are
// known in advance.
#include "qorm/build_stamp.hpp"

namespace qorm::build_info::stamp {

const char commit[] = "0123456789ab";
const char time[] = "2026-01-02T03:04:05Z";

}  // namespace qorm::build_info::stamp
