// The PowerShell script, read with PowerShell's quoting rules (no PowerShell
// here to run it): brackets balance outside strings and comments, and the
// string literals decode to every command, option and text of the tree.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "shell_support.hpp"

namespace {

using namespace qorm_test::completions;

// The length of the single-quote character at `at` (ASCII or U+2018 to U+201B), or 0.
std::size_t quote_at(const std::string& s, std::size_t at) {
    // Callers pass an index inside the string, so the first byte can be read without a check.
    if (s[at] == '\'') {
        return 1;
    }
    // U+2018 to U+201B are the bytes E2 80 98 to E2 80 9B in UTF-8, hence the length 3. The casts
    // are needed because a plain char may be signed, and then no byte would ever equal 0xE2. The
    // size check keeps the read of the third byte inside the string.
    if (at + 2 < s.size() && static_cast<unsigned char>(s[at]) == 0xE2 &&
        static_cast<unsigned char>(s[at + 1]) == 0x80 && static_cast<unsigned char>(s[at + 2]) >= 0x98 &&
        static_cast<unsigned char>(s[at + 2]) <= 0x9B) {
        return 3;
    }
    return 0;
}

// After an error, literals holds only the strings read before it.
struct Reading {
    std::set<std::string> literals;  ///< decoded single-quoted strings
    std::string error;               ///< empty when brackets and strings are well formed
};

// Walks the text once, with one branch for each kind of token. Comments and strings are consumed
// whole in their own branches, so a bracket inside them never reaches the stack of open brackets.
// Only round and curly brackets are tracked.
Reading read(const std::string& s) {
    Reading r;
    std::vector<char> open;
    std::size_t line = 1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
        } else if (c == '#') {
            while (i < s.size() && s[i] != '\n') {
                ++i;
            }
            // The inner loop stopped on the newline. Stepping back lets the outer loop land on it
            // again and count the line.
            --i;
        } else if (const std::size_t q = quote_at(s, i)) {
            std::string value;
            i += q;
            while (true) {
                if (i >= s.size()) {
                    r.error = "unterminated string from line " + std::to_string(line);
                    return r;
                }
                // Any of the quote characters can close the string, whichever one opened it. Only
                // a second quote directly behind keeps it open: 'it''s' is read as it's.
                if (const std::size_t end = quote_at(s, i)) {
                    if (i + end < s.size() && quote_at(s, i + end) != 0) {
                        // A doubled quote stands for the second one.
                        const std::size_t second = quote_at(s, i + end);
                        value += s.substr(i + end, second);
                        i += end + second;
                        continue;
                    }
                    // Leaves i on the last byte of the closing quote, because the outer loop adds
                    // one more. For a three-byte quote that is two steps forward.
                    i += end - 1;
                    break;
                }
                if (s[i] == '\n') {
                    ++line;
                }
                value += s[i++];
            }
            r.literals.insert(value);
        } else if (c == '"') {
            // Double-quoted strings are skipped and not collected. A backtick escapes the next
            // character, so an escaped quote does not end the string.
            for (++i; i < s.size() && s[i] != '"'; ++i) {
                if (s[i] == '`') {
                    ++i;
                }
            }
        } else if (c == '{' || c == '(') {
            open.push_back(c);
        } else if (c == '}' || c == ')') {
            const char want = c == '}' ? '{' : '(';
            // A closing bracket must fit the one opened last. In "( }" the brace meets a round
            // bracket and is reported as unmatched, as is a closer with nothing open.
            if (open.empty() || open.back() != want) {
                r.error = std::string("unmatched ") + c + " on line " + std::to_string(line);
                return r;
            }
            open.pop_back();
        }
    }
    if (!open.empty()) {
        // Names only the innermost bracket still open.
        r.error = std::string("unclosed ") + open.back();
    }
    return r;
}

TEST(PowershellCompletion, NamesTheWholeQormTreeInBalancedCode) {
    const std::string script = qorm_script(Shell::Powershell);
    EXPECT_NE(script.find("Register-ArgumentCompleter -Native -CommandName 'qorm' -ScriptBlock {"),
              std::string::npos);
    const Reading r = read(script);
    // Stops the test here, since a reading cut short would report many literals as missing and
    // hide the real cause.
    ASSERT_EQ(r.error, "");

    const auto tree = qorm_tree();
    std::function<void(const grammar::CommandView&)> check = [&](const grammar::CommandView& view) {
        // Builds the key from the path, so {"qorm", "issue", "sprint"} gives
        // "qorm__issue__sprint". The separator goes in front of every part but the first.
        std::string key;
        for (const std::string& part : view.path) {
            key += (key.empty() ? "" : "__") + part;
        }
        // The root has a path of one word, and its key, name and about text are not looked for.
        // Its options are still checked below.
        if (view.path.size() > 1) {
            EXPECT_TRUE(r.literals.count(key)) << key;
            for (const std::string& word : view.command->aliases) {
                EXPECT_TRUE(r.literals.count(word)) << word;
            }
            EXPECT_TRUE(r.literals.count(view.command->name)) << view.command->name;
            EXPECT_TRUE(r.literals.count(view.command->about)) << view.command->about;
        }
        for (const grammar::Arg* arg : view.args) {
            if (!arg->hidden && !arg->long_name.empty()) {
                EXPECT_TRUE(r.literals.count("--" + arg->long_name)) << arg->long_name;
            }
            // Help is expected only for options. The help of a positional argument is not required
            // to appear.
            if (!arg->hidden && !arg->is_positional() && !arg->help.empty()) {
                EXPECT_TRUE(r.literals.count(arg->help)) << arg->help;
            }
        }
    };
    grammar::walk(tree, check);
    // The walk does not look at option values, so "latest", a value of --train, is checked by
    // hand.
    EXPECT_TRUE(r.literals.count("gantt"));
    EXPECT_TRUE(r.literals.count("latest"));
}

TEST(PowershellCompletion, QuotesTextsAndLeavesHiddenArgumentsOut) {
    const std::string script = qorm::completions::script(Shell::Powershell, awkward_tree(), "my-tool");
    const Reading r = read(script);
    ASSERT_EQ(r.error, "");
    // The literal was decoded by the quoting rules above, so finding the exact text shows that its
    // quotes were doubled correctly.
    EXPECT_TRUE(r.literals.count(kAwkward));
    EXPECT_TRUE(r.literals.count("go"));
    EXPECT_TRUE(r.literals.count("slow"));
    // These look for a whole literal equal to the name, not for the name inside a longer one.
    EXPECT_FALSE(r.literals.count("--secret"));
    EXPECT_FALSE(r.literals.count("secret-mode"));
}

}  // namespace
