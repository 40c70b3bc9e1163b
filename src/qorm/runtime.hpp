#pragma once
// The run-mode flags of the command line: quiet and dry-run. Written once at
// start-up, before any command runs; read by the commands at the point of use.

#include <atomic>

namespace qorm::runtime {

/// -q/--quiet: human-readable confirmations and hints are left out.
extern std::atomic<bool> QUIET;
/// --dry-run: mutations are described instead of sent.
extern std::atomic<bool> DRY_RUN;

/// Stores both flags. The entry calls it once; tests call it to set a mode.
void install(bool quiet, bool dry_run);

bool is_quiet();
bool is_dry_run();

}  // namespace qorm::runtime
