/*
 * Starts children with posix_spawnp and turns their wait status into an exit code or a signal. A
 * captured run makes two pipes, has the child's descriptors 1 and 2 duplicated from the write
 * ends, closes its own copies of those ends, drains both read ends and only then waits for the
 * child. An uncaptured run shares the output streams and goes straight to the wait. A detached
 * start returns without waiting.
 */
#include "sys/process.hpp"

#include <array>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/error.hpp"
#include "sys/error.hpp"
#include "sys/fd.hpp"

extern char** environ;

namespace sys::process {

namespace {

std::array<int, 2> open_pipe() {
    std::array<int, 2> fds{};
    // Setting close-on-exec at creation leaves no moment in which another thread's spawn could
    // inherit the ends.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw_errno("create a pipe");
    }
    return fds;
}

/// Both ends close-on-exec; the child's end reaches it only through dup2.
struct Pipe {
    Pipe() : Pipe(open_pipe()) {}
    Fd read;
    Fd write;

private:
    explicit Pipe(std::array<int, 2> fds) : read(fds[0]), write(fds[1]) {}
};

class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    // A copy would have the same actions destroyed twice.
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

/// Starts the child; the descriptors we hold are close-on-exec, so it gets
/// only the standard three (and what dup2 puts there).
pid_t start(std::span<const std::string> argv, FileActions* actions) {
    if (argv.empty()) {
        throw base::Error("no program to start");
    }
    // The pointers borrow from argv's strings, which must stay unchanged until the spawn returns.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int result =
        ::posix_spawnp(&pid, argv[0].c_str(), actions ? actions->get() : nullptr, nullptr, args.data(), environ);
    // posix_spawnp returns the error number instead of setting errno, so throw_errno would not fit
    // here.
    if (result != 0) {
        throw SystemError(argv[0], result);
    }
    return pid;
}

ExitStatus wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw_errno("wait for child process");
        }
    }
    // At most one field is set: a child that exits with 3 gives code 3, one killed by SIGKILL
    // gives signal 9 and no code.
    ExitStatus exit;
    if (WIFEXITED(status)) {
        exit.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit.signal = WTERMSIG(status);
    }
    return exit;
}

/// Drains both pipes together, so a child that fills one while we wait on the
/// other cannot stall.
void collect(int out_fd, int err_fd, std::string& out, std::string& err) {
    std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&out, &err};
    std::array<char, 65536> buffer{};
    int open = 2;
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno("wait for child output");
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up may come alone, and the read
            // then finds the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const auto got = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                throw_errno("read child output");
            }
            // The end comes once the last copy of the write end is closed, so a grandchild that
            // keeps the output open prolongs the loop.
            if (got == 0) {
                fds[i].fd = -1;  // poll skips negative descriptors
                --open;
                continue;
            }
            sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
        }
    }
}

}  // namespace

void spawn_detached(std::span<const std::string> argv) { start(argv, nullptr); }

Output run(std::span<const std::string> argv, bool capture, Input input) {
    Output output;
    FileActions actions;
    if (input == Input::none) {
        ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    }
    if (!capture) {
        output.status = wait_for(start(argv, &actions));
        return output;
    }
    Pipe out;
    Pipe err;
    ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1);
    ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2);
    const pid_t pid = start(argv, &actions);
    // While our own write ends stay open the pipes never reach their end, and collect would not
    // return.
    out.write.reset();
    err.write.reset();
    try {
        collect(out.read.get(), err.read.get(), output.out, output.err);
    } catch (...) {
        wait_for(pid);
        throw;
    }
    output.status = wait_for(pid);
    return output;
}

std::filesystem::path current_executable() {
    std::string buffer(256, '\0');
    while (true) {
        const auto length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            throw_errno("read /proc/self/exe");
        }
        // readlink cuts a long path without an error, so a full buffer counts as cut: 256 bytes in
        // 256 are read again with 512.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace sys::process
