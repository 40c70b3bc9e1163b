// The fish script, sourced into a real fish and asked with `complete -C`,
// which completes a command line exactly as the shell does at a Tab.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell_support.hpp"
#include "support/scoped_env.hpp"
#include "sys/process.hpp"

namespace {

using namespace qorm_test::completions;

// The line is one string because fish splits it itself. A trailing space matters: "qorm issue "
// asks for a new word after issue, while "qorm au" completes au.
struct FishCase {
    std::string line;  ///< the command line up to the cursor
    std::vector<std::string> expected;
};

// In fish single quotes a backslash can escape a quote or another backslash, so both get one in
// front: it's becomes 'it\'s'.
std::string fish_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

// Every case's candidates as fish prints them: "word" or "word<TAB>description".
std::vector<std::vector<std::string>> complete(const std::string& script, const std::vector<std::string>& lines) {
    qorm_test::TempDir home;
    qorm_test::ScopedEnv env;
    // HOME points to an empty directory, and the two XDG variables are removed because they would
    // take precedence over the places below HOME. The settings of whoever runs the test then
    // cannot add or change completions.
    env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", std::nullopt).set("XDG_DATA_HOME", std::nullopt);
    qorm_test::write_text(home.path() / "script.fish", script);
    // A script that cannot be sourced ends fish with status 9, so it shows up as a failed run and
    // not merely as missing candidates.
    std::string code = "source " + fish_quoted((home.path() / "script.fish").string()) + "; or exit 9\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Every candidate line gets the case number in front, such as "0:auth", so one fish can
        // answer all cases. `string replace` returns 1 when it had no line to change, and fish
        // exits with the status of its last command. A case that expects no candidates must
        // therefore not stand last.
        code += "complete -C " + fish_quoted(lines[i]) + " | string replace -r '^' '" + std::to_string(i) + ":'\n";
    }
    const std::vector<std::string> argv{"fish", "--no-config", "-c", code};
    const auto result = sys::process::run(argv, true);
    EXPECT_TRUE(result.status.success()) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::vector<std::string>> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out.push_back(tagged_lines(result.out, std::to_string(i) + ":"));
    }
    return out;
}

// Cuts each candidate at its tab: "auth<TAB>text" becomes "auth". Without a tab, find gives npos
// and the whole entry stays. The list is taken by value, so the caller still has the descriptions
// for its later checks.
std::vector<std::string> words_of(std::vector<std::string> candidates) {
    for (std::string& c : candidates) {
        c = c.substr(0, c.find('\t'));
    }
    std::sort(candidates.begin(), candidates.end());
    return candidates;
}

TEST(FishCompletion, FollowsTheQormTree) {
    if (!installed("fish")) {
        GTEST_SKIP() << "fish is not installed";
    }
    const auto tree = qorm_tree();
    const std::vector<FishCase> cases{
        {"qorm au", {"auth"}},
        {"qorm issue ", subcommand_words(tree, {"issue"})},
        {"qorm issue sprint ", subcommand_words(tree, {"issue", "sprint"})},
        {"qorm sprint ", subcommand_words(tree, {"sprint"})},
        {"qorm -q --config c.yml issue --instance x sprint ", subcommand_words(tree, {"issue", "sprint"})},
        {"qorm version check --train ", {"release", "latest"}},
        {"qorm version check --train=", {"--train=release", "--train=latest"}},
        {"qorm version update --dry-run --train l", {"latest"}},
        {"qorm completions ", {"bash", "elvish", "fish", "powershell", "zsh"}},
        {"qorm completions zsh ", {}},
        {"qorm issue timeline --q", {"--query", "--quiet"}},
        {"qorm user me --", {"--json", "--config", "--instance", "--quiet", "--dry-run", "--verbose", "--help"}},
    };
    std::vector<std::string> lines;
    for (const FishCase& c : cases) {
        lines.push_back(c.line);
    }
    // Results come back in the order of lines, and the check of the description below relies on
    // `qorm au` being the first case.
    const auto got = complete(qorm_script(Shell::Fish), lines);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(words_of(got[i]), sorted(cases[i].expected)) << cases[i].line;
    }
    // The menu shows each subcommand's about text.
    EXPECT_NE(std::find(got[0].begin(), got[0].end(), "auth\tAuthenticate against a YouTrack instance"), got[0].end());
}

TEST(FishCompletion, ShowsTextsVerbatimAndLeavesHiddenArgumentsOut) {
    if (!installed("fish")) {
        GTEST_SKIP() << "fish is not installed";
    }
    // The last two lines differ by one dash: "--" offers long options only, while "-" offers the
    // short forms as well, so -l and -h appear only in the fourth result.
    const auto got = complete(qorm::completions::script(Shell::Fish, awkward_tree(), "my-tool"),
                              {"my-tool ", "my-tool --mode ", "my-tool --", "my-tool -"});
    EXPECT_EQ(words_of(got[0]), sorted({"run", "go", "stop"}));
    // Comparing the whole entry shows that the text reached the menu unchanged, with nothing lost
    // or added by quoting.
    EXPECT_NE(std::find(got[0].begin(), got[0].end(), "run\t" + kAwkward), got[0].end());
    EXPECT_EQ(words_of(got[1]), sorted({"fast", "slow"}));
    EXPECT_NE(std::find(got[1].begin(), got[1].end(), "fast\t" + kAwkward), got[1].end());
    EXPECT_EQ(words_of(got[2]), sorted({"--loud", "--mode", "--help"}));
    EXPECT_NE(std::find(got[2].begin(), got[2].end(), "--loud\t" + kAwkward), got[2].end());
    EXPECT_EQ(words_of(got[3]), sorted({"-l", "-h", "--loud", "--mode", "--help"}));
}

}  // namespace
