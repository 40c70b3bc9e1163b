// The zsh script, loaded by compinit from fpath in a real interactive zsh on
// a pseudo-terminal, and completed with a Tab keystroke. A wrapper around
// compadd records the words that the completion system adds.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell_support.hpp"
#include "support/scoped_env.hpp"
#include "sys/process.hpp"

namespace {

using namespace qorm_test::completions;

struct Completed {
    std::vector<std::string> words;  ///< the words added, sorted
    std::string screen;              ///< what the terminal showed, the menu included
};

// Each line completed by a Tab at its end.
std::vector<Completed> complete(const std::string& script, const std::string& program,
                                               const std::vector<std::string>& lines) {
    qorm_test::TempDir home;
    const auto fpath = home.path() / "functions";
    std::filesystem::create_directories(fpath);
    qorm_test::write_text(fpath / ("_" + program), script);

    PtySession zsh({"zsh", "-f", "-i"}, {"HOME=" + home.path().string(), "TERM=xterm", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"});
    EXPECT_TRUE(zsh.started());
    // Words added through -A, -O or -D are only being computed; the others are
    // the matches, which the wrapper writes to the file in $__capture.
    zsh.send("PS1='> '; bindkey -e; fpath=(" + fpath.string() +
             " $fpath); autoload -Uz compinit; compinit -u -D -d " + (home.path() / "zcompdump").string() +
             "; compadd() { if (( ${@[(I)-[OAD]*]} )); then builtin compadd \"$@\"; return; fi;"
             " local -a __hits; builtin compadd -A __hits \"$@\"; print -rl -- $__hits >> $__capture;"
             " builtin compadd \"$@\"; }; print READY-$((1+1))\n");
    EXPECT_TRUE(zsh.read_until("READY-2")) << zsh.transcript();

    std::vector<Completed> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto capture = home.path() / ("case" + std::to_string(i));
        qorm_test::write_text(capture, "");
        zsh.send("__capture=" + capture.string() + "\n");
        zsh.send(lines[i] + "\t");
        // Keys typed while the completion runs would interrupt it: let it
        // record its matches first (every case here expects some).
        for (int wait = 0; wait < 200 && std::filesystem::file_size(capture) == 0; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Ctrl-U clears what the Tab inserted; the marker's digits appear only
        // once the arithmetic has run, that is after the completion.
        zsh.send("\x15print MARK-$((" + std::to_string(i) + "*10+7))\n");
        const auto screen = zsh.read_until("MARK-" + std::to_string(i * 10 + 7));
        const bool done = screen.has_value();
        EXPECT_TRUE(done) << lines[i] << "\n" << zsh.transcript();
        std::vector<std::string> words;
        for (const std::string& w : tagged_lines(qorm_test::read_text(capture), "")) {
            if (!w.empty()) {
                words.push_back(w);
            }
        }
        out.push_back(Completed{sorted(words), plain(screen.value_or(""))});
        if (!done) {
            break;
        }
    }
    out.resize(lines.size());
    return out;
}

TEST(ZshCompletion, LoadsWithCompinit) {
    if (!installed("zsh")) {
        GTEST_SKIP() << "zsh is not installed";
    }
    for (const auto& [script, program] : {std::pair{qorm_script(Shell::Zsh), std::string("qorm")},
                                          std::pair{qorm::completions::script(Shell::Zsh, awkward_tree(), "my-tool"),
                                                    std::string("my-tool")}}) {
        qorm_test::TempDir home;
        qorm_test::write_text(home.path() / "script.zsh", script);
        const std::vector<std::string> argv{
            "zsh", "-f", "-c",
            "autoload -U compinit; compinit -u -d " + (home.path() / "dump").string() + "; source " +
                (home.path() / "script.zsh").string() + " && print -r -- $_comps[" + program + "]"};
        const auto result = sys::process::run(argv, true);
        EXPECT_TRUE(result.status.success()) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "_" + program + "\n");
    }
}

TEST(ZshCompletion, FollowsTheQormTree) {
    if (!installed("zsh")) {
        GTEST_SKIP() << "zsh is not installed";
    }
    const auto tree = qorm_tree();
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"qorm au", {"auth"}},
        {"qorm issue ", subcommand_words(tree, {"issue"})},
        {"qorm -q --config c.yml issue --instance x sprint ", subcommand_words(tree, {"issue", "sprint"})},
        {"qorm sprint ", subcommand_words(tree, {"sprint"})},
        {"qorm version check --train ", {"release", "latest"}},
        {"qorm version check --train=", {"release", "latest"}},
        {"qorm completions ", {"bash", "elvish", "fish", "powershell", "zsh"}},
        // An option already given is not offered again.
        {"qorm issue timeline --query x --q", {"--quiet"}},
    };
    std::vector<std::string> lines;
    for (const auto& c : cases) {
        lines.push_back(c.first);
    }
    const auto got = complete(qorm_script(Shell::Zsh), "qorm", lines);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i].words, sorted(cases[i].second)) << cases[i].first;
    }
}

TEST(ZshCompletion, ShowsTextsVerbatimAndLeavesHiddenArgumentsOut) {
    if (!installed("zsh")) {
        GTEST_SKIP() << "zsh is not installed";
    }
    const auto got = complete(qorm::completions::script(Shell::Zsh, awkward_tree(), "my-tool"), "my-tool",
                              {"my-tool ", "my-tool --mode ", "my-tool --"});
    EXPECT_EQ(got[0].words, sorted({"run", "go", "stop"}));
    EXPECT_EQ(got[1].words, sorted({"fast", "slow"}));
    EXPECT_EQ(got[2].words, sorted({"--loud", "--mode", "--help"}));
    // The menus show the about and help texts as written.
    for (const Completed& c : got) {
        EXPECT_NE(c.screen.find("-- " + kAwkward), std::string::npos) << c.screen;
    }
}

}  // namespace
