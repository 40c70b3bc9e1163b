#pragma once
// The terminal: which standard streams are terminals, the width of the one on
// standard output, a prompt that reads a line without echo, and plain line
// reads from standard input.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace sys::console {

bool stdin_is_terminal();
bool stdout_is_terminal();
bool stderr_is_terminal();

/// Columns of the terminal on standard output; none when it is not a terminal
/// or reports no size.
std::optional<unsigned> terminal_width();

/// The user pressed Ctrl-C at a prompt; the terminal has been restored.
class Interrupted : public base::Error {
public:
    Interrupted() : base::Error("interrupted") {}
};

/// Writes `prompt` to the process's terminal (/dev/tty, never the standard
/// streams) and reads one line from it with echo off; the line end is not part
/// of the answer. The terminal's settings are restored on every way out. A
/// missing terminal or a failed read throws sys::SystemError; Ctrl-C throws
/// Interrupted. Other terminating signals (SIGTERM, SIGHUP, SIGQUIT) restore the
/// terminal and then take their usual course.
std::string prompt_hidden(std::string_view prompt);

/// One line from standard input without its line end; none at end of input
/// with nothing read. Reads byte by byte so that nothing past the line is
/// consumed. Throws sys::SystemError on a read error.
std::optional<std::string> read_stdin_line();

}  // namespace sys::console
