#pragma once
// The shells the completion scripts are written for.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "qorm/cli/grammar/model.hpp"

namespace qorm::cli::grammar {

enum class Shell : std::uint8_t { Bash, Elvish, Fish, Powershell, Zsh };

/// "bash", "elvish", "fish", "powershell", "zsh"
std::string_view shell_name(Shell shell);
std::optional<Shell> shell_from_name(std::string_view name);
/// The five names in that order, as possible values of a Choice argument.
std::vector<PossibleValue> shell_values();

}  // namespace qorm::cli::grammar
