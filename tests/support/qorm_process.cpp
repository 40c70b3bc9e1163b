#include "support/qorm_process.hpp"

#include "support/caller_env.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/resident_memory.hpp"

extern char** environ;

namespace qorm_test {
namespace {

// Guards against a hung child; not a measure of speed.
constexpr int patience_ms = 60'000;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

std::vector<std::string> child_environment(const QormRun& run) {
    std::map<std::string, std::string> vars;
    for (char** at = environ; *at != nullptr; ++at) {
        const std::string entry = *at;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto name : caller_variables) vars.erase(std::string(name));
    for (const auto& [name, value] : run.env) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Reads what is there; false at the end (or on a terminal whose other side is gone).
bool read_some(int fd, std::string& into) {
    char buffer[4096];
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    return got < 0 && errno == EINTR;
}

}  // namespace

std::string qorm_binary() {
    if (const char* binary = std::getenv("QORM_BINARY"); binary != nullptr && *binary != '\0') return binary;
    // Test programs live in the tests folder beside the binary.
    std::error_code failed;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) throw std::runtime_error("QORM_BINARY is not set");
    return (self.parent_path().parent_path() / "qorm").string();
}

QormResult run_qorm(const QormRun& run) {
    std::vector<std::string> argv_texts{run.binary.empty() ? qorm_binary() : run.binary};
    argv_texts.insert(argv_texts.end(), run.args.begin(), run.args.end());
    std::vector<std::string> env_texts = child_environment(run);
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);

    int in[2], out[2], err[2], exec_done[2];
    check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0 &&
              ::pipe2(exec_done, O_CLOEXEC) == 0,
          "pipe");
    int master = -1;
    std::string slave;
    if (run.terminal) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        check(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0, "posix_openpt");
        slave = ::ptsname(master);
    }

    const pid_t pid = ::fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::setsid();
        if (run.terminal) {
            // Becomes the controlling terminal. Kept open: with no side
            // open, the master reads as closed until /dev/tty is opened.
            if (::open(slave.c_str(), O_RDWR) < 0) ::_exit(127);
        }
        // The child starts with SIGPIPE at its default, as from a shell.
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Its memory is measured from the exec on, which closes this pipe:
    // before it, the child is this process's copy (and its pages, the
    // input among them).
    ::close(exec_done[1]);
    char none_read;
    while (::read(exec_done[0], &none_read, 1) < 0 && errno == EINTR) {
    }
    ::close(exec_done[0]);
    // Often: a short run's peak may last only a moment.
    std::optional<support::ResidentPeak> peak;
    if (run.sample_memory) peak.emplace(pid, std::chrono::milliseconds(10));
    if (run.stdout_closed) {
        ::close(out[0]);
        out[0] = -1;
    }
    // Small inputs fit the pipe; a large one is taken by the child as it
    // reads. A child that ends first must fail the write, not end this process.
    ::signal(SIGPIPE, SIG_IGN);
    for (std::string_view rest = run.stdin_text; !rest.empty();) {
        const auto written = ::write(in[1], rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    int stdin_open = in[1];
    const auto close_stdin = [&stdin_open] {
        if (stdin_open >= 0) ::close(stdin_open);
        stdin_open = -1;
    };
    if (run.stdin_open_for_lines == 0) close_stdin();

    QormResult result;
    std::size_t step = 0;
    std::size_t seen_until = 0;
    bool out_open = out[0] >= 0;
    bool err_open = true;
    bool tty_open = master >= 0;
    while (out_open || err_open) {
        std::vector<pollfd> fds;
        if (out_open) fds.push_back({out[0], POLLIN, 0});
        if (err_open) fds.push_back({err[0], POLLIN, 0});
        if (tty_open) fds.push_back({master, POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), patience_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        for (const pollfd& fd : fds) {
            if (fd.revents == 0) continue;
            if (fd.fd == master) {
                tty_open = read_some(master, result.tty);
            } else if (fd.fd == out[0]) {
                out_open = read_some(out[0], result.out);
            } else {
                err_open = read_some(err[0], result.err);
            }
        }
        if (stdin_open >= 0 && (!out_open || static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(),
                                                                               '\n')) >= run.stdin_open_for_lines)) {
            if (run.settled_memory && out_open) result.settled_rss_kib = std::max(0L, support::settled_resident_kib(pid));
            close_stdin();
        }
        if (step < run.dialogue.size()) {
            const auto at = result.tty.find(run.dialogue[step].first, seen_until);
            if (at != std::string::npos) {
                const std::string& answer = run.dialogue[step].second;
                [[maybe_unused]] const auto written = ::write(master, answer.data(), answer.size());
                seen_until = at + run.dialogue[step].first.size();
                ++step;
            }
        }
    }
    close_stdin();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (peak) result.peak_rss_kib = std::max(0L, peak->stop());
    if (tty_open) {
        // Whatever the terminal still holds.
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        while (read_some(master, result.tty)) {
        }
    }
    if (out[0] >= 0) ::close(out[0]);
    ::close(err[0]);
    if (master >= 0) ::close(master);
    if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace qorm_test
