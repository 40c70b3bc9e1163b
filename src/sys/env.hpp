#pragma once
// Environment variables.

#include <optional>
#include <string>
#include <string_view>

namespace sys {

/// The variable's value; none when it is unset or set to the empty text.
std::optional<std::string> env(std::string_view name);

/// The variable's value as set, the empty text included; none when unset.
std::optional<std::string> env_raw(std::string_view name);

}  // namespace sys
