#pragma once
// The reading rule shared by the configuration file and the default
// pointer: one YAML document holding a mapping of string keys to string
// values, unknown keys skipped.

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace lundra::fields {

/// Parses `text` and calls `take(key, value)` for each known key, with the
/// value's text (to move from). An empty document has no fields. Refuses a
/// key that occurs twice ("duplicate field `KEY`"), a known key whose value
/// is not a scalar, and a document that is not a mapping.
void read(std::string_view text, std::span<const std::string_view> known,
          const std::function<void(std::string_view key, std::string& value)>& take);

}  // namespace lundra::fields
