#pragma once
// Child processes, started from an argument vector and never through a shell,
// and the path of the running executable.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace sys::process {

/// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;
    bool success() const { return code == 0; }
};

struct Output {
    ExitStatus status;
    std::string out;  ///< standard output, when captured
    std::string err;  ///< standard error, when captured
};

/// Starts `argv[0]` (searched on PATH when it holds no "/") with `argv` as its
/// arguments, each passed as it is. The child shares the standard streams and
/// is not waited for. Throws sys::SystemError "{program}: {reason}" when it
/// cannot be started.
void spawn_detached(std::span<const std::string> argv);

/// What the child reads on standard input.
enum class Input {
    inherit,  ///< ours
    none,     ///< /dev/null: at its end at once
};

/// Runs `argv` as spawn_detached does and waits for it. With `capture` its
/// standard output and error are collected instead of shared.
Output run(std::span<const std::string> argv, bool capture, Input input = Input::inherit);

/// The running executable's path (/proc/self/exe).
std::filesystem::path current_executable();

}  // namespace sys::process
