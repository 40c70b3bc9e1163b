#pragma once
// Helpers for running the completion scripts in real shells: the trees they
// are made from, a program lookup on PATH, and a pseudo-terminal session for
// shells that complete only when interactive.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qorm/cli/cli.hpp"
#include "qorm/commands/completions.hpp"
#include "qorm/completions/completions.hpp"

namespace qorm_test::completions {

using Shell = qorm::completions::Shell;
namespace grammar = qorm::cli::grammar;

/// The words in order.
inline std::vector<std::string> sorted(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    return words;
}

/// Help text with every character that a shell might take for syntax.
inline const std::string kAwkward = R"(It's "q" [b] {c} (d) $HOME `id` \t; 5% a:b ‘e’ *)";

/// The qorm tree as the parser builds it, with no environment.
inline grammar::Command qorm_tree() {
    return qorm::cli::qorm_command([](std::string_view) { return std::nullopt; }, "0.1.0");
}

/// What `qorm completions SHELL` prints.
inline std::string qorm_script(Shell shell) {
    qorm::presentation::StringStream out;
    qorm::commands::completions::run(shell, out, sys::process_env());
    return out.text();
}

/// A small tree whose texts need escaping, with a hidden option and a hidden value.
inline grammar::Command awkward_tree() {
    grammar::Command root("tool", kAwkward);
    root.arg(grammar::flag("loud", kAwkward).with_short('l'));
    root.arg(grammar::option("mode", kAwkward)
                 .with_values({{"fast", kAwkward, false}, {"slow", "", false}, {"secret-mode", "", true}}));
    root.arg(grammar::flag("secret", "Never offered").make_hidden());
    root.subcommand(grammar::Command("run", kAwkward).with_alias("go"));
    root.subcommand(grammar::Command("stop", "Stop"));
    return root;
}

/// The names and aliases of the subcommands of `path` below `root`, in tree order.
inline std::vector<std::string> subcommand_words(const grammar::Command& root,
                                                 const std::vector<std::string>& path) {
    const grammar::Command* command = &root;
    for (const std::string& name : path) {
        command = command->find_subcommand(name);
        if (command == nullptr) {
            return {};
        }
    }
    std::vector<std::string> out;
    for (const grammar::Command& sub : command->subcommands) {
        out.push_back(sub.name);
        out.insert(out.end(), sub.aliases.begin(), sub.aliases.end());
    }
    return out;
}

/// True when `program` is an executable on PATH.
inline bool installed(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        dirs.remove_prefix(colon + 1);
    }
    return false;
}

/// The lines of `text` that begin with `prefix`, with the prefix removed and
/// carriage returns dropped.
inline std::vector<std::string> tagged_lines(const std::string& text, std::string_view prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::erase(line, '\r');
        if (line.starts_with(prefix)) {
            out.push_back(line.substr(prefix.size()));
        }
    }
    return out;
}

// The terminal output without its control sequences and carriage returns.
inline std::string plain(const std::string& screen) {
    std::string out;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
            i += 2;
            while (i < screen.size() && !(screen[i] >= '@' && screen[i] <= '~')) {
                ++i;
            }
            continue;
        }
        if (screen[i] != '\r') {
            out += screen[i];
        }
    }
    return out;
}

/// A program on a fresh pseudo-terminal, for shells that complete only when
/// interactive. The child is killed when the session ends.
class PtySession {
public:
    PtySession(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        winsize size{};
        size.ws_row = 50;
        size.ws_col = 250;
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            ::execvpe(args[0], args.data(), envp.data());
            ::_exit(127);
        }
    }
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;
    ~PtySession() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }

    bool started() const { return pid_ > 0 && master_ >= 0; }

    void send(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(master_, text.data(), text.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    /// What the program wrote since the last call, up to and including the
    /// first `marker`; nothing when the program ended first, or fell silent for
    /// so long that it must be stuck (a guard against a hung test, not a limit).
    std::optional<std::string> read_until(std::string_view marker) {
        while (true) {
            const std::size_t at = seen_.find(marker, consumed_);
            if (at != std::string::npos) {
                const std::size_t end = at + marker.size();
                std::string out = seen_.substr(consumed_, end - consumed_);
                consumed_ = end;
                return out;
            }
            pollfd fd{master_, POLLIN, 0};
            const int ready = ::poll(&fd, 1, 60000);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return std::nullopt;
            }
            char buffer[4096];
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0) {
                return std::nullopt;
            }
            seen_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    /// Everything read so far, for failure messages.
    const std::string& transcript() const { return seen_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string seen_;
    std::size_t consumed_ = 0;
};

}  // namespace qorm_test::completions
