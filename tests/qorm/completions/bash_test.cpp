// The bash script, sourced into a real bash and asked as bash's programmable
// completion asks: COMP_WORDS and COMP_CWORD set, the function called,
// COMPREPLY read back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "sys/process.hpp"
#include "shell_support.hpp"

namespace {

using namespace qorm_test::completions;

struct BashCase {
    std::vector<std::string> words;  ///< the command line split as bash splits it; the last is under the cursor
    std::vector<std::string> expected;
};

std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs every case in one bash and returns COMPREPLY of each, one entry a line.
std::vector<std::vector<std::string>> complete(const std::string& script, const std::string& function,
                                               const std::vector<BashCase>& cases) {
    qorm_test::TempDir dir;
    qorm_test::write_text(dir.path() / "script.bash", script);
    std::string code = "source " + quoted((dir.path() / "script.bash").string()) + " || exit 9\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        code += "COMP_WORDS=(";
        for (const std::string& w : cases[i].words) {
            code += quoted(w) + " ";
        }
        code += ")\nCOMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\nCOMPREPLY=()\n" + function + "\n";
        code += "for r in \"${COMPREPLY[@]}\"; do printf '" + std::to_string(i) + ":%s\\n' \"$r\"; done\n";
    }
    const std::vector<std::string> argv{"bash", "--norc", "--noprofile", "-c", code};
    const auto result = sys::process::run(argv, true);
    EXPECT_TRUE(result.status.success()) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::vector<std::string>> out;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        out.push_back(tagged_lines(result.out, std::to_string(i) + ":"));
    }
    return out;
}

void expect_cases(const std::string& script, const std::string& function, const std::vector<BashCase>& cases) {
    const auto got = complete(script, function, cases);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string line;
        for (const std::string& w : cases[i].words) {
            line += "[" + w + "]";
        }
        EXPECT_EQ(got[i], cases[i].expected) << line;
    }
}

TEST(BashCompletion, FollowsTheQormTree) {
    if (!installed("bash")) {
        GTEST_SKIP() << "bash is not installed";
    }
    const auto tree = qorm_tree();
    const std::string script = qorm_script(Shell::Bash);
    EXPECT_NE(script.find("complete -F _qorm -o bashdefault -o default 'qorm'"), std::string::npos);

    const std::vector<std::string> train{"release", "latest"};
    const std::vector<BashCase> cases{
        {{"qorm", "au"}, {"auth"}},
        {{"qorm", ""}, subcommand_words(tree, {})},
        {{"qorm", "issue", ""}, subcommand_words(tree, {"issue"})},
        {{"qorm", "issue", "ga"}, {"gantt"}},
        // `sprint` below `issue` is not the top-level `sprint`.
        {{"qorm", "issue", "sprint", ""}, subcommand_words(tree, {"issue", "sprint"})},
        {{"qorm", "sprint", ""}, subcommand_words(tree, {"sprint"})},
        // Options before the subcommand, with and without values, do not hide it.
        {{"qorm", "-qv", "--config", "c.yml", "issue", "--instance", "x", "sprint", ""},
         subcommand_words(tree, {"issue", "sprint"})},
        // An option's value is never taken for a subcommand.
        {{"qorm", "--config", "issue", ""}, subcommand_words(tree, {})},
        {{"qorm", "version", "check", "--train", ""}, train},
        {{"qorm", "version", "check", "--url", "u", "--train", "l"}, {"latest"}},
        // bash splits `--train=rel` into three words.
        {{"qorm", "version", "check", "--train", "="}, train},
        {{"qorm", "version", "check", "--train", "=", "rel"}, {"release"}},
        {{"qorm", "version", "check", "--train=rel"}, {"--train=release"}},
        {{"qorm", "completions", ""}, {"bash", "elvish", "fish", "powershell", "zsh"}},
        {{"qorm", "project", "vcs", "update", "X", "--enabled", ""}, {"true", "false"}},
        // A free value and a leaf's free word are left to bash's own completion.
        {{"qorm", "--config", ""}, {}},
        {{"qorm", "issue", "inspect", ""}, {}},
        // The command's own -q (query) takes the place of the global one.
        {{"qorm", "issue", "timeline", "-q", ""}, {}},
        {{"qorm", "issue", "timeline", "--q"}, {"--query", "--quiet"}},
        {{"qorm", "user", "me", "-"}, {"--json", "--config", "--instance", "--quiet", "-q", "--dry-run", "--verbose",
                                       "-v", "--help", "-h"}},
        // After "--" every word is positional.
        {{"qorm", "completions", "--", ""}, {"bash", "elvish", "fish", "powershell", "zsh"}},
        {{"qorm", "--", "au"}, {}},
    };
    expect_cases(script, "_qorm", cases);
}

TEST(BashCompletion, QuotesTextsAndLeavesHiddenArgumentsOut) {
    if (!installed("bash")) {
        GTEST_SKIP() << "bash is not installed";
    }
    const std::string script = qorm::completions::script(Shell::Bash, awkward_tree(), "my-tool");
    const std::vector<BashCase> cases{
        {{"my-tool", ""}, {"run", "go", "stop"}},
        {{"my-tool", "--mode", ""}, {"fast", "slow"}},
        {{"my-tool", "--"}, {"--loud", "--mode", "--help"}},
        {{"my-tool", "go", "-"}, {"--help", "-h"}},
    };
    expect_cases(script, "_my_tool", cases);
}

}  // namespace
