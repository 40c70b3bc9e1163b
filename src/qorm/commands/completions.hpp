#pragma once
// `qorm completions SHELL`: prints the completion script of the whole command tree.

#include "qorm/completions/completions.hpp"
#include "qorm/presentation/stream.hpp"

namespace qorm::commands::completions {

/// Writes the script of `shell` for the program name "qorm" to `out`. It loads
/// no configuration and has no failure of its own beyond writing.
void run(qorm::completions::Shell shell, presentation::Stream& out);

}  // namespace qorm::commands::completions
