#include "sys/console.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "sys/error.hpp"
#include "sys/fd.hpp"

namespace sys::console {

bool stdin_is_terminal() { return ::isatty(0) == 1; }
bool stdout_is_terminal() { return ::isatty(1) == 1; }
bool stderr_is_terminal() { return ::isatty(2) == 1; }

std::optional<unsigned> terminal_width() {
    winsize size{};
    if (::ioctl(1, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return size.ws_col;
}

namespace {

/// Wipes what the buffer held before it goes: the answer may be a secret.
void wipe(std::string& text) {
    if (!text.empty()) {
        ::explicit_bzero(text.data(), text.size());
    }
}

void write_all(int fd, std::string_view text, const char* what) {
    while (!text.empty()) {
        const auto written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno(what);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The signals that would leave the terminal without echo if they ended the
// process during the prompt. Their handler only notes the signal and wakes the
// prompt through a pipe, so a signal delivered to any thread is seen.
constexpr std::array<int, 4> watched_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::atomic<int> wake_fd{-1};
volatile std::sig_atomic_t caught_signal = 0;

extern "C" void note_signal(int signal) {
    const int saved = errno;
    caught_signal = signal;
    const int fd = wake_fd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto ignored = ::write(fd, &byte, 1);
    }
    errno = saved;
}

/// For its lifetime: echo off on the terminal and the watched signals caught;
/// everything put back at the end, in reverse order.
class QuietTerminal {
public:
    QuietTerminal(int tty, int wake_write) : tty_(tty) {
        if (::tcgetattr(tty_, &saved_) != 0) {
            throw_errno("read terminal settings");
        }
        caught_signal = 0;
        wake_fd.store(wake_write);
        struct sigaction action {};
        action.sa_handler = note_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the wait must see the signal
        for (std::size_t i = 0; i < watched_signals.size(); ++i) {
            ::sigaction(watched_signals[i], &action, &previous_[i]);
        }
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        // ECHONL still ends the prompt's line when the user presses Enter.
        quiet.c_lflag |= ECHONL | ICANON;
        // Flush typeahead: keys typed before the prompt were echoed in clear.
        while (::tcsetattr(tty_, TCSAFLUSH, &quiet) != 0) {
            if (errno != EINTR) {
                const int code = errno;
                restore();
                throw SystemError("turn off terminal echo", code);
            }
        }
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;
    ~QuietTerminal() { restore(); }

    /// Puts everything back now; a later call does nothing.
    void restore() {
        if (restored_) {
            return;
        }
        restored_ = true;
        while (::tcsetattr(tty_, TCSANOW, &saved_) != 0 && errno == EINTR) {
        }
        for (std::size_t i = 0; i < watched_signals.size(); ++i) {
            ::sigaction(watched_signals[i], &previous_[i], nullptr);
        }
        wake_fd.store(-1);
    }

private:
    int tty_;
    termios saved_{};
    std::array<struct sigaction, watched_signals.size()> previous_{};
    bool restored_ = false;
};

/// Reads up to the line end. Returns the signal that interrupted the read, or 0.
int read_hidden_line(int tty, int wake_read, std::string& answer) {
    answer.reserve(256);
    while (true) {
        std::array<pollfd, 2> fds{{{tty, POLLIN, 0}, {wake_read, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                if (caught_signal != 0) {
                    return caught_signal;
                }
                continue;
            }
            throw_errno("wait for terminal input");
        }
        if (caught_signal != 0 || (fds[1].revents & POLLIN) != 0) {
            return caught_signal;
        }
        char byte = 0;
        const auto got = ::read(tty, &byte, 1);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            throw_errno("read from terminal");
        }
        if (got == 0 || byte == '\n') {
            if (!answer.empty() && answer.back() == '\r') {
                answer.pop_back();
            }
            return 0;
        }
        if (answer.size() == answer.capacity()) {
            // Grow by hand so the old buffer is wiped, not just freed.
            std::string bigger;
            bigger.reserve(answer.capacity() * 2);
            bigger.append(answer);
            wipe(answer);
            answer.swap(bigger);
        }
        answer.push_back(byte);
    }
}

std::mutex prompt_mutex;  // one prompt at a time owns the signal handlers

}  // namespace

std::string prompt_hidden(std::string_view prompt) {
    std::lock_guard lock(prompt_mutex);
    Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.get() < 0) {
        throw_errno("open the terminal /dev/tty");
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw_errno("create a pipe");
    }
    Fd wake_read(wake[0]);
    Fd wake_write(wake[1]);

    std::string answer;
    int signal = 0;
    {
        QuietTerminal quiet(tty.get(), wake_write.get());
        try {
            write_all(tty.get(), prompt, "write the prompt");
            signal = read_hidden_line(tty.get(), wake_read.get(), answer);
        } catch (...) {
            wipe(answer);
            throw;
        }
    }
    if (signal != 0) {
        wipe(answer);
        // The terminal is back in its mode; let the user's next output start on a fresh line.
        [[maybe_unused]] auto ignored = ::write(tty.get(), "\n", 1);
        if (signal == SIGINT) {
            throw Interrupted();
        }
        ::raise(signal);  // the previous disposition is back in place
        throw Interrupted();
    }
    return answer;
}

std::optional<std::string> read_stdin_line() {
    std::string line;
    bool any = false;
    while (true) {
        char byte = 0;
        const auto got = ::read(0, &byte, 1);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno("read standard input");
        }
        if (got == 0) {
            if (!any) {
                return std::nullopt;
            }
            break;
        }
        any = true;
        if (byte == '\n') {
            break;
        }
        line.push_back(byte);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

}  // namespace sys::console
