/*
 * Drives the hidden prompt and the standard-input line reader with real descriptors:
 * pseudo-terminals, pipes and forked children. In the prompt tests the child asks on its
 * controlling terminal while the test types on the master side, and the outcome comes back through
 * a pipe that reaches end of file when the child ends. A test waits for the prompt text before it
 * types or looks at the echo flag, since the child may not have reached the prompt sooner.
 */
#include "sys/console.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "sys/error.hpp"

namespace {

// Guards against a hang if the child never answers; not a measure of speed.
constexpr int patience_ms = 20'000;

// End of file comes once no process holds the write end, so this also waits for the child to
// finish. A read error other than EINTR ends it too, with what was read so far.
std::string read_until_eof(int fd) {
    std::string all;
    char buffer[512];
    while (true) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            all.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return all;
        }
    }
}

/// Reads the master side until `wanted` has appeared; returns everything read.
std::string read_master_until(int master, std::string_view wanted) {
    std::string seen;
    while (seen.find(wanted) == std::string::npos) {
        pollfd fd{master, POLLIN, 0};
        // The limit is for each wait, not for the whole loop. On a timeout the text so far is
        // returned, and the caller's search for `wanted` fails.
        if (::poll(&fd, 1, patience_ms) <= 0) {
            break;
        }
        char buffer[256];
        const auto got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    return seen;
}

/// Whatever the master side still has to read, without waiting for more.
std::string drain_master(int master) {
    std::string seen;
    while (true) {
        pollfd fd{master, POLLIN, 0};
        // A timeout of 0 makes poll report only what is there already.
        if (::poll(&fd, 1, 0) <= 0) {
            return seen;
        }
        char buffer[256];
        const auto got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) {
            return seen;
        }
        seen.append(buffer, static_cast<std::size_t>(got));
    }
}

// On Linux the master side reports the settings of the terminal behind it, so the parent can watch
// the flag the child changes.
bool echo_on(int fd) {
    termios settings{};
    EXPECT_EQ(::tcgetattr(fd, &settings), 0);
    return (settings.c_lflag & ECHO) != 0;
}

/// A child process whose controlling terminal is a fresh pseudo-terminal; it
/// runs the prompt and reports the outcome and the echo flag through a pipe.
/// Its standard input is a pipe holding a decoy line, which must not be read.
struct PromptChild {
    int master = -1;
    pid_t pid = -1;
    int report = -1;

    PromptChild() {
        // O_NOCTTY keeps the new terminal from becoming the test process's own controlling
        // terminal.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(::grantpt(master), 0);
        EXPECT_EQ(::unlockpt(master), 0);
        const std::string slave = ::ptsname(master);
        int pipe_fds[2];
        EXPECT_EQ(::pipe(pipe_fds), 0);
        int decoy[2];
        EXPECT_EQ(::pipe(decoy), 0);
        // Written before the fork and small enough for the pipe's buffer, so it cannot block. A
        // prompt that read standard input would report "ok:from-stdin".
        EXPECT_EQ(::write(decoy[1], "from-stdin\n", 11), 11);
        pid = ::fork();
        if (pid == 0) {
            ::close(master);
            ::close(pipe_fds[0]);
            ::dup2(decoy[0], 0);
            ::setsid();
            // Has to come after setsid: on Linux a session leader without a controlling terminal
            // acquires one by opening it. The descriptor stays open for reading the echo flag
            // later.
            const int tty = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
            std::string outcome;
            try {
                // Handlers are tried in order, so Interrupted stands before std::exception to be
                // reported under its own label.
                outcome = "ok:" + sys::console::prompt_hidden("API token: ");
            } catch (const sys::console::Interrupted& e) {
                outcome = std::string("interrupted:") + e.what();
            } catch (const std::exception& e) {
                outcome = std::string("error:") + e.what();
            }
            termios settings{};
            ::tcgetattr(tty, &settings);
            // Looked at after the prompt has returned or thrown, so it tells whether the terminal
            // was restored on that path.
            outcome += (settings.c_lflag & ECHO) ? "|echo=on" : "|echo=off";
            [[maybe_unused]] auto ignored = ::write(pipe_fds[1], outcome.data(), outcome.size());
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        ::close(decoy[0]);
        ::close(decoy[1]);
        // With the parent's copy of the write end closed, the child holds the only one.
        report = pipe_fds[0];
    }

    // A failed ASSERT can leave the child waiting at its prompt; the kill keeps waitpid from
    // blocking on it.
    ~PromptChild() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(master);
        ::close(report);
    }

    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Tells the destructor that the child is reaped; its id may belong to another process by
        // then.
        pid = -1;
        return status;
    }
};

TEST(ConsolePrompt, ReadsFromTheTerminalWithoutEcho) {
    PromptChild child;
    const auto before = read_master_until(child.master, "API token: ");
    ASSERT_NE(before.find("API token: "), std::string::npos);
    EXPECT_FALSE(echo_on(child.master)) << "echo must be off while the answer is typed";

    // Sixteen bytes: two spaces, twelve characters, a space and the newline. The answer keeps the
    // spaces and loses only the newline.
    ASSERT_EQ(::write(child.master, "  s3cret-token \n", 16), 16);
    const auto outcome = read_until_eof(child.report);
    EXPECT_EQ(outcome, "ok:  s3cret-token |echo=on");
    // Output from before and after the typing is joined, so an echo at either time is found.
    const auto after = before + drain_master(child.master);
    EXPECT_EQ(after.find("s3cret"), std::string::npos) << after;
    EXPECT_EQ(child.wait(), 0);
}

TEST(ConsolePrompt, CtrlCRestoresTheTerminalAndReportsInterruption) {
    PromptChild child;
    ASSERT_NE(read_master_until(child.master, "API token: ").find("API token: "), std::string::npos);
    ASSERT_EQ(::write(child.master, "half", 4), 4);
    // The byte Ctrl-C sends. It arrives after "half", which must not turn up in the outcome.
    const char interrupt = 0x03;
    ASSERT_EQ(::write(child.master, &interrupt, 1), 1);
    EXPECT_EQ(read_until_eof(child.report), "interrupted:interrupted|echo=on");
    EXPECT_EQ(child.wait(), 0);
}

TEST(ConsolePrompt, TerminatingSignalRestoresTheTerminalFirst) {
    PromptChild child;
    ASSERT_NE(read_master_until(child.master, "API token: ").find("API token: "), std::string::npos);
    // Shows that echo was really off, so that finding it on at the end means it was restored.
    ASSERT_FALSE(echo_on(child.master));
    ::kill(child.pid, SIGTERM);
    // Empty because the signal ended the child before it could write an outcome.
    EXPECT_EQ(read_until_eof(child.report), "");
    const int status = child.wait();
    // The child must die of SIGTERM itself, not turn it into an exit code, so that its parent sees
    // the true cause.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(echo_on(child.master));
}

TEST(ConsolePrompt, NoTerminalIsAnError) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::setsid();  // a new session has no controlling terminal
        std::string outcome;
        try {
            sys::console::prompt_hidden("API token: ");
            outcome = "ok";
        } catch (const sys::SystemError& e) {
            outcome = std::string(e.what()) + "|" + std::to_string(e.code());
        } catch (const std::exception& e) {
            outcome = std::string("other:") + e.what();
        }
        [[maybe_unused]] auto ignored = ::write(report[1], outcome.data(), outcome.size());
        ::_exit(0);
    }
    ::close(report[1]);
    const auto outcome = read_until_eof(report[0]);
    ::close(report[0]);
    ::waitpid(pid, nullptr, 0);
    // The message names the step and the device, and code() carries the errno for callers that
    // need to tell causes apart.
    EXPECT_EQ(outcome, "open the terminal /dev/tty: No such device or address|" + std::to_string(ENXIO));
}

TEST(ConsoleStdin, ReadsOneLineAtATime) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Splits into "yes" (the \r goes as well), an empty line, and "last", which counts though no
    // newline ends it. Only then comes nullopt, so an empty line and the end of input stay
    // distinct.
    const std::string input = "yes\r\n\nlast";
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    // Keeps the real standard input, which is put back before the results are checked.
    const int saved = ::dup(0);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    const auto first = sys::console::read_stdin_line();
    const auto second = sys::console::read_stdin_line();
    const auto third = sys::console::read_stdin_line();
    const auto end = sys::console::read_stdin_line();
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_EQ(first, "yes");
    EXPECT_EQ(second, "");
    EXPECT_EQ(third, "last");
    EXPECT_EQ(end, std::nullopt);
}

}  // namespace
