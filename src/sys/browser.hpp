#pragma once
// Handing a web address to the user's browser: the program named by
// $BROWSER, else xdg-open, started directly (never through a shell) and not
// waited for.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys::browser {

/// The launcher's argument vector for `url`: the program (`browser_variable`
/// when set and not empty, else "xdg-open") and the URL as one argument.
/// Refuses with base::Error a text that is not an absolute http or https
/// address, so that no other scheme and nothing option-like reaches the
/// launcher.
std::vector<std::string> launcher_command(const std::optional<std::string>& browser_variable, std::string_view url);

/// Starts the launcher of launcher_command for $BROWSER and `url`; raises
/// its refusal, or sys::SystemError "{program}: {reason}" when the program
/// cannot be started.
void open(std::string_view url);

}  // namespace sys::browser
