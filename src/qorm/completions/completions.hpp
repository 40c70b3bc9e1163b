#pragma once
// Shell-completion scripts for a command tree, written from the same tree the
// parser reads, so that what a shell offers never drifts from what parses.

#include <string>
#include <string_view>

#include "qorm/cli/grammar/model.hpp"
#include "qorm/cli/grammar/shell.hpp"

namespace qorm::completions {

using Shell = cli::grammar::Shell;

/// The completion script of `shell` for `root`, registered for the command
/// `program_name` (which also names the script's functions).
std::string script(Shell shell, const cli::grammar::Command& root, std::string_view program_name);

}  // namespace qorm::completions
