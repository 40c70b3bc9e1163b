#pragma once
// Runs commands in-process: captured streams, a temporary configuration
// folder, scripted terminal answers and a fake tracker.

#include <deque>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "net/runtime.hpp"
#include "qorm/commands/context.hpp"
#include "qorm/presentation/stream.hpp"
#include "support/fake_tracker.hpp"
#include "support/scoped_env.hpp"

namespace qorm_test {

class CommandHarness {
public:
    CommandHarness() {
        env_.set("XDG_CONFIG_HOME", (home_.path() / "config").string())
            .set("HOME", home_.path().string())
            .set("BRANKEL_INSTANCE", std::nullopt)
            .set("BRANKEL_CONFIG", std::nullopt);
    }

    /// The run-mode flags of the contexts made from now on.
    void mode(bool quiet, bool dry_run) {
        quiet_ = quiet;
        dry_run_ = dry_run;
    }

    /// The context a command gets: the harness's streams and answers, the
    /// real configuration folder code on the temporary home.
    qorm::commands::Context context() {
        auto ctx = qorm::commands::process_context(out, err, net::HttpEngine(runtime_.executor()), quiet_, dry_run_);
        ctx.prompt_hidden = [this](std::string_view prompt) {
            prompts.emplace_back(prompt);
            if (answers.empty()) throw base::Error("no terminal in this test");
            std::string answer = std::move(answers.front());
            answers.pop_front();
            return answer;
        };
        ctx.read_line = [this]() -> std::optional<std::string> {
            if (lines.empty()) return std::nullopt;
            std::string line = std::move(lines.front());
            lines.pop_front();
            return line;
        };
        ctx.read_stdin = [this] {
            if (!stdin_error.empty()) throw base::Error(stdin_error);
            return stdin_bytes;
        };
        ctx.open_browser = [this](const std::string& url) { opened.push_back(url); };
        return ctx;
    }

    template <class T>
    T run(boost::asio::awaitable<T> operation) {
        return runtime_.run(std::move(operation));
    }

    /// The error chain of a command that must fail, outermost first.
    template <class Body>
    std::vector<std::string> failure(Body&& body) {
        try {
            std::forward<Body>(body)();
        } catch (const std::exception& error) {
            return base::error_chain(error);
        }
        ADD_FAILURE() << "the command succeeded";
        return {};
    }

    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path store() const { return home_.path() / "config" / "brankel"; }
    std::filesystem::path instance_file(const std::string& name) const {
        return store() / fmt::format("config-{}.yml", name);
    }
    std::filesystem::path pointer_file() const { return store() / "config.yml"; }

    void write_instance(const std::string& name, const std::string& url, const std::string& token,
                        const std::string& extra = {}) {
        std::filesystem::create_directories(store());
        write_text(instance_file(name), fmt::format("url: {}\ntoken: {}\n{}", url, token, extra));
    }
    void write_pointer(const std::string& name) {
        std::filesystem::create_directories(store());
        write_text(pointer_file(), fmt::format("default: {}\n", name));
    }

private:
    // Declared first so that it is destroyed last, after everything bound to it.
    net::Runtime runtime_;
    TempDir home_;
    ScopedEnv env_;
    bool quiet_ = false;
    bool dry_run_ = false;

public:
    support::FakeTracker tracker;
    qorm::presentation::StringStream out;
    qorm::presentation::StringStream err;
    std::deque<std::string> answers;   ///< what the terminal prompt returns, in turn
    std::vector<std::string> prompts;  ///< the prompts shown
    std::deque<std::string> lines;     ///< standard input lines
    std::string stdin_bytes;           ///< all of standard input, for whole reads
    std::string stdin_error;           ///< when set, a whole read of standard input fails with it
    std::vector<std::string> opened;   ///< URLs given to the browser
};

}  // namespace qorm_test
