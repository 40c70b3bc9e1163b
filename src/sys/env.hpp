#pragma once
// Environment variables, and the one lookup type that code above the
// operating-system layer is handed instead of reading the process's own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sys {

/// Looks up a variable as set, the empty text included; none when unset.
/// Tests hand in a table; a real run hands in `process_env()`.
using Env = std::function<std::optional<std::string>(std::string_view name)>;

/// The process environment, as an Env.
Env process_env();

/// The variable's value; none when it is unset or set to the empty text.
std::optional<std::string> env(std::string_view name);

/// The variable's value as set, the empty text included; none when unset.
std::optional<std::string> env_raw(std::string_view name);

/// The one rule for colour: NO_COLOR set to anything but the empty text
/// turns it off, wherever the output goes.
bool no_color(const Env& env);

}  // namespace sys
