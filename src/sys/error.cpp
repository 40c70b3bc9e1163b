#include "sys/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace sys {

namespace {

std::string reason(int code) {
    char buffer[256];
    // GNU strerror_r: the text may come back in `buffer` or from a static table.
    return std::string(strerror_r(code, buffer, sizeof buffer));
}

}  // namespace

SystemError::SystemError(std::string_view what, int code)
    : base::Error(what.empty() ? reason(code) : fmt::format("{}: {}", what, reason(code))), code_(code) {}

void throw_errno(std::string_view what) { throw SystemError(what, errno); }

}  // namespace sys
