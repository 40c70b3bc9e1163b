#pragma once
// A collection the fake tracker pages as a real tracker does: `$top` and
// `$skip` honoured, every row different.

#include <cstddef>
#include <functional>
#include <string>

#include "support/fake_tracker.hpp"

namespace support {

/// Writes row `n` of a collection as JSON.
using RowWriter = std::function<std::string(std::size_t n)>;

/// Pages of rows 0 to `total` - 1, as `$top` (default 100) and `$skip` (default 0) ask.
FakeTracker::Responder paged_rows(RowWriter row, std::size_t total);

/// The first `$top` rows whatever `$skip` asks: a tracker that ignores it.
FakeTracker::Responder skip_ignored(RowWriter row);

/// `row` with its `{}` replaced by `n`.
std::string numbered(const std::string& row, std::size_t n);

}  // namespace support
