#pragma once
// `qorm completions SHELL`: prints the completion script of the whole command tree.

#include "qorm/completions/completions.hpp"
#include "qorm/presentation/stream.hpp"
#include "sys/env.hpp"

namespace qorm::commands::completions {

/// Writes the script of `shell` for the program name "qorm" to `out`. It loads
/// no configuration and has no failure of its own beyond writing; `env` gives
/// the tree its BRANKEL_CONFIG and BRANKEL_INSTANCE defaults.
void run(qorm::completions::Shell shell, presentation::Stream& out, const sys::Env& env);

}  // namespace qorm::commands::completions
