#pragma once
// Collections the fake tracker pages as YouTrack does: `$top` and `$skip`
// honoured, at most 42 rows for a request without `$top` ("For most
// resources, the server returns a maximum of 42 elements by default"), each
// row projected on the request's `fields` (members not asked left out,
// nested selections included) and `$type` on every entity. And trackers
// that page wrongly: one that ignores `$skip`, one whose rows never end.

#include <cstddef>
#include <functional>
#include <string>

#include "support/fake_tracker.hpp"

namespace support {

/// Writes row `n` of a collection as JSON.
using RowWriter = std::function<std::string(std::size_t n)>;

/// The rows a request without `$top` gets.
inline constexpr std::size_t default_top = 42;

/// Pages of rows 0 to `total` - 1, as `$top` and `$skip` (default 0) ask.
FakeTracker::Responder paged_rows(RowWriter row, std::size_t total);

/// Pages of rows that never end: every page is full.
FakeTracker::Responder endless_rows(RowWriter row);

/// The first `$top` rows whatever `$skip` asks: a tracker that ignores it.
/// With `varying`, each row also holds a member nobody asked for, new on
/// each reply, so that no two replies are alike in their bytes.
FakeTracker::Responder skip_ignored(RowWriter row, bool varying = false);

/// `row` with its `{}` replaced by `n`.
std::string numbered(const std::string& row, std::size_t n);

}  // namespace support
