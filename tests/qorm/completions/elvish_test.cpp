// The elvish script, loaded as the rc file of a real interactive elvish on a
// pseudo-terminal (the editor and its completion hooks exist only there). Its
// argument completer is then called as the editor calls it, and its candidates
// are filtered with the editor's own prefix matcher.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell_support.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace qorm_test::completions;

// Inside an elvish single-quoted string the only special character is the quote itself, written
// twice: it's becomes 'it''s'. Backslashes and dollar signs need no care.
std::string elvish_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += '\'';
        }
        out += c;
    }
    return out + "'";
}

// Both lists hold only candidates that passed the prefix matcher. Since words is sorted and
// displays keeps the order of the completer, equal indexes need not mean the same candidate.
struct Candidates {
    std::vector<std::string> words;     ///< what is offered for the word under the cursor, sorted
    std::vector<std::string> displays;  ///< how the menu shows them
};

// Each command line (its words, the last under the cursor) completed by the
// completer registered for `program`.
std::vector<Candidates> complete(const std::string& script, const std::string& program,
                                 const std::vector<std::vector<std::string>>& lines) {
    qorm_test::TempDir home;
    // The prompt is set to a fixed text so that read_until has something known to wait for, and
    // the right prompt is emptied so that it adds nothing to the screen. The script under test
    // follows in the same rc file, so it is loaded before the first prompt.
    qorm_test::write_text(home.path() / "rc.elv",
                          "set edit:prompt = { put 'ELV> ' }\nset edit:rprompt = { put '' }\n" + script);
    std::string code;
    // Each line gets its own numbered variables, w0, c0 and k0 for the first, so all lines can run
    // in one elvish session without touching each other.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string words;
        for (const std::string& w : lines[i]) {
            words += " " + elvish_quoted(w);
        }
        const std::string tag = std::to_string(i);
        code += "var w" + tag + " = [" + words + "]\n";
        // The @ spreads the list, so the completer receives every word as an argument of its own,
        // the empty last word included.
        code += "var c" + tag + " = [($edit:completion:arg-completer[" + elvish_quoted(program) + "] $@w" + tag +
                ")]\n";
        // The matcher takes the word under the cursor and the list of stems and puts out one
        // boolean for each stem. This keeps k parallel to c, and the loop below can use one index
        // for both.
        code += "var k" + tag + " = [(edit:match-prefix $w" + tag + "[-1] [(for c $c" + tag +
                " { put $c[stem] })])]\n";
        // A kept candidate prints two lines, such as W0:auth and D0:auth (...). The letter
        // separates word from display and the number tells the cases apart when the screen is read
        // back.
        code += "for n [(range (count $c" + tag + "))] { if $k" + tag + "[$n] { echo 'W" + tag +
                ":'$c" + tag + "[$n][stem]; echo 'D" + tag + ":'(to-string $c" + tag + "[$n][display]) } }\n";
    }
    code += "echo END-(+ 40 2)\n";
    // The code goes to a file and only a short eval line is typed. Typing it all would echo the
    // code, tags included, into the same screen text that is searched for results.
    qorm_test::write_text(home.path() / "cases.elv", code);

    PtySession elvish({"elvish", "-rc", (home.path() / "rc.elv").string()},
                      {"HOME=" + home.path().string(), "TERM=xterm", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"});
    EXPECT_TRUE(elvish.started());
    // Sized before anything can fail, so that the early returns still give callers one entry for
    // each line and got[i] stays in range.
    std::vector<Candidates> out(lines.size());
    if (!elvish.read_until("ELV> ")) {
        ADD_FAILURE() << "no prompt\n" << elvish.transcript();
        return out;
    }
    // Typed text is echoed; the digits of the end marker appear only when the code ran.
    elvish.send("eval (slurp < " + elvish_quoted((home.path() / "cases.elv").string()) + ")\n");
    const auto screen = elvish.read_until("END-42");
    if (!screen) {
        ADD_FAILURE() << elvish.transcript();
        return out;
    }
    const std::string output = plain(*screen);
    // An exception that escapes the evaluated code also skips the end marker and lands in the
    // branch above. This check catches one whose message is on the screen although the marker was
    // reached.
    EXPECT_EQ(output.find("Exception"), std::string::npos) << output;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out[i].words = sorted(tagged_lines(output, "W" + std::to_string(i) + ":"));
        out[i].displays = tagged_lines(output, "D" + std::to_string(i) + ":");
    }
    return out;
}

TEST(ElvishCompletion, FollowsTheQormTree) {
    if (!installed("elvish")) {
        GTEST_SKIP() << "elvish is not installed";
    }
    const auto tree = qorm_tree();
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases{
        {{"qorm", "au"}, {"auth"}},
        {{"qorm", "issue", ""}, subcommand_words(tree, {"issue"})},
        {{"qorm", "-qv", "--config", "c.yml", "issue", "--instance", "x", "sprint", ""},
         subcommand_words(tree, {"issue", "sprint"})},
        {{"qorm", "--config", "issue", ""}, subcommand_words(tree, {})},
        {{"qorm", "version", "check", "--train", ""}, {"release", "latest"}},
        {{"qorm", "version", "check", "--train=l"}, {"--train=latest"}},
        {{"qorm", "completions", "f"}, {"fish"}},
        {{"qorm", "issue", "timeline", "--q"}, {"--query", "--quiet"}},
        {{"qorm", "--", "au"}, {}},
    };
    // The words are copied out in table order, so got[i] answers cases[i].
    std::vector<std::vector<std::string>> lines;
    for (const auto& c : cases) {
        lines.push_back(c.first);
    }
    const auto got = complete(qorm_script(Shell::Elvish), "qorm", lines);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string line;
        for (const std::string& w : cases[i].first) {
            line += "[" + w + "]";
        }
        // Both sides are sorted, so the table may list its expected words in any order.
        EXPECT_EQ(got[i].words, sorted(cases[i].second)) << line;
    }
    // Tied to the first case, `qorm au`: the prefix leaves one candidate, hence exactly one
    // display. Another case put in front of it would break this check.
    EXPECT_EQ(got[0].displays, std::vector<std::string>{"auth (Authenticate against a YouTrack instance)"});
}

TEST(ElvishCompletion, ShowsTextsVerbatimAndLeavesHiddenArgumentsOut) {
    if (!installed("elvish")) {
        GTEST_SKIP() << "elvish is not installed";
    }
    const auto got = complete(qorm::completions::script(Shell::Elvish, awkward_tree(), "my-tool"), "my-tool",
                              {{"my-tool", ""}, {"my-tool", "--mode", ""}, {"my-tool", "--"}});
    EXPECT_EQ(got[0].words, sorted({"run", "go", "stop"}));
    EXPECT_EQ(got[1].words, sorted({"fast", "slow"}));
    EXPECT_EQ(got[2].words, sorted({"--loud", "--mode", "--help"}));
    // Each text belongs to a different line: run is offered for the first, fast after --mode, and
    // --loud after the two dashes. Searching all results spares tying each text to an index.
    for (const std::string& display : {"run (" + kAwkward + ")", "fast (" + kAwkward + ")", "--loud (" + kAwkward + ")"}) {
        const bool shown = std::any_of(got.begin(), got.end(), [&](const Candidates& c) {
            return std::find(c.displays.begin(), c.displays.end(), display) != c.displays.end();
        });
        EXPECT_TRUE(shown) << display;
    }
}

}  // namespace
