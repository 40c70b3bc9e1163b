#pragma once
// `qorm completions SHELL`: prints the completion script of the whole command tree.

#include <iosfwd>

#include "qorm/completions/completions.hpp"

namespace qorm::commands::completions {

/// Writes the script of `shell` for the program name "qorm" to `out`. It loads
/// no configuration and has no failure of its own.
void run(qorm::completions::Shell shell, std::ostream& out);

}  // namespace qorm::commands::completions
