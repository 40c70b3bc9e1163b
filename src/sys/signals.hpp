#pragma once
// Process-wide signal set-up done once at start-up.

namespace sys::signals {

/// Makes a write to a closed pipe fail with EPIPE instead of ending the
/// process, so a broken stdout is an ordinary write error.
void ignore_sigpipe();

}  // namespace sys::signals
