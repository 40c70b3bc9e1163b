/*
 * Carries text to a file descriptor and finds out what device stands behind it.
 */
#include "qorm/presentation/stream.hpp"

#include <cerrno>

#include <unistd.h>

#include "sys/console.hpp"
#include "sys/error.hpp"

namespace qorm::presentation {

void Stream::line(std::string_view text) {
    std::string whole;
    whole.reserve(text.size() + 1);
    whole += text;
    whole += '\n';
    write(whole);
}

Device FdStream::probe(int fd, const sys::Env& env) {
    Device device;
    device.is_terminal = ::isatty(fd) == 1;
    device.color = device.is_terminal && !sys::no_color(env);
    // Only descriptor 1 gets a width; a stream on descriptor 2 has none even on a terminal.
    if (device.is_terminal && fd == 1) {
        if (const auto width = sys::console::terminal_width()) device.width = *width;
    }
    return device;
}

void FdStream::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // A pipe or terminal may take fewer bytes than offered, so the loop goes on with the
        // remainder; after EINTR nothing was written and the same bytes are offered again.
        const auto written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            sys::throw_errno(fmt::format("write to {}", name_));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace qorm::presentation
