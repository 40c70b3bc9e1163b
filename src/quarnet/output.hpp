#pragma once
// Short texts for people, field values and dates, as every human-readable
// output shows them. Pure functions.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "quarnet/models/issue.hpp"
#include "quarnet/models/user.hpp"

namespace quarnet::output {

/// `full_name`, else `login`, else "unknown". Blanks count as a name.
std::string author_name(const models::Author& author);

/// A field value's text: "" for null; an object's non-empty "presentation",
/// else its string "name"; a string as it is; anything else as compact JSON.
std::string presentation(const base::json::Raw& value);

/// The non-empty string "fullName"s of an object or of an array's objects, in order.
std::vector<std::string> extract_assignee_names(const base::json::Raw& value);

/// The assignee names joined with ", ", or presentation() when there are none.
std::string custom_field_value_presentation(const models::CustomField& field);

/// The value text of the first field named by `names`, the earliest name
/// winning; "" when no name matches. Names match byte for byte.
std::string custom_field_presentation(const std::vector<models::CustomField>& fields,
                                      const std::vector<std::string>& names);

/// "YYYY-MM-DD HH:MM" (UTC); "unknown-date" for 0, negative times and
/// times past the year 9999.
std::string format_millis(std::int64_t ms);

/// "YYYY-MM-DD" (UTC) of the day holding `ms`; absent outside the years
/// -9999 to 9999. Negative years read "-0001".
std::optional<std::string> format_ymd_utc(std::int64_t ms);

/// Epoch milliseconds of 00:00 UTC on a "YYYY-MM-DD" day (the year may be
/// signed). Throws base::Error "expected YYYY-MM-DD, got `{}`" otherwise.
std::int64_t parse_ymd_to_ms_utc(std::string_view text);

/// Copies of the last `n` items, in order.
template <class T>
std::vector<T> tail(const std::vector<T>& items, std::size_t n) {
    const std::size_t keep = std::min(n, items.size());
    return std::vector<T>(items.end() - static_cast<std::ptrdiff_t>(keep), items.end());
}

}  // namespace quarnet::output
