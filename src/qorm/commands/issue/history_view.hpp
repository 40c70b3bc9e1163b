#pragma once
// The text view of an issue's history: a header and one line per activity,
// with the removed and added values in short form.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "quarnet/models/activity.hpp"

namespace qorm::commands::issue::history {

/// The whole list, every line ended by a line break. Pure.
std::string render(std::string_view issue_id, const std::vector<quarnet::models::Activity>& activities);

/// The short form of an activity's `added` or `removed` value: "-" for
/// nothing, an array's elements joined with ", ", at most 60 bytes.
std::string summarize(const base::json::Raw& value);

/// One value or array element: an object's first non-empty "shortName",
/// "localizedName", "name" or "text", else its presentation text.
std::string summarize_one(const base::json::Raw& value);

}  // namespace qorm::commands::issue::history
