#pragma once
// The error of a failed system call: the call's errno with its text.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace sys {

/// "{what}: {reason}", for example "open /dev/tty: No such device or address".
class SystemError : public base::Error {
public:
    SystemError(std::string_view what, int code);
    /// The errno value.
    int code() const { return code_; }

private:
    int code_;
};

/// Throws a SystemError for `what` with the current errno.
[[noreturn]] void throw_errno(std::string_view what);

}  // namespace sys
