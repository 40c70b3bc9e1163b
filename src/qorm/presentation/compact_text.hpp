#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qorm::presentation {

/// One short line from a free text: runs of Unicode White_Space become one
/// space (none at the ends); a result longer than `max` bytes is cut at a
/// character boundary and ends in "..." (for `max` below 4: the first `max`
/// characters, no "...").
std::string compact_text(std::string_view text, std::size_t max);

}  // namespace qorm::presentation
