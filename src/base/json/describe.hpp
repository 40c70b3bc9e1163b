#pragma once
// Texts shared by the JSON reader and writer.

#include <string>
#include <string_view>

namespace base::json::detail {

/// The shortest text that reads back as `value`: "1.0", "0.001", "1e20",
/// "1.5e-7" (exponent without "+"). Not for NaN or infinities.
std::string format_float(double value);

/// `text` in double quotes with control characters, quotes and backslashes
/// escaped the way error messages show a found string; past 256 bytes, its
/// start, with the cut mark of what is left out after the quote
/// (base::text::cut_mark).
std::string quote_for_message(std::string_view text);

}  // namespace base::json::detail
