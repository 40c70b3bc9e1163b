#pragma once
// The two values that change with every build. They are defined by one
// source generated at build time and linked into the executable alone (tests
// link a fixed one), so a rebuild recompiles that file and nothing else.

namespace qorm::build_info::stamp {

/// 12 hexadecimal digits, or "no-git-checkout".
extern const char commit[];
/// YYYY-MM-DDTHH:MM:SSZ, UTC.
extern const char time[];

}  // namespace qorm::build_info::stamp
