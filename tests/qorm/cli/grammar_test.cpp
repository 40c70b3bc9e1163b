/*
 * Parses word lists with the command-line grammar and compares the matches, exits and rendered
 * help with exact expected texts. tool() builds one command tree, and run() puts the program name
 * in front of the words and hands both to the parser. The result is either Matches or an Exit
 * holding text, stream and status. Global options are read from the top Matches, a subcommand's
 * own arguments from the one leaf_of() reaches. The larger tests loop over a table against one
 * shared tree, while the environment test builds a new tree per case because the variable's value
 * is fixed when the tree is built.
 */
#include "qorm/cli/grammar/help.hpp"
#include "qorm/cli/grammar/matches.hpp"
#include "qorm/cli/grammar/model.hpp"
#include "qorm/cli/grammar/parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace g = qorm::cli::grammar;

namespace {

// A small tree with one of everything: a global option with an environment
// fallback, a counted global, numbers of each kind, a choice, a conflict, a
// repeatable option, a path and trailing words.
g::Command tool(std::optional<std::string> env_value = std::nullopt) {
    g::Command root("tool", "A tool");
    root.version = "1.2.3";
    // The environment value is handed in rather than looked up here, so a test chooses it without
    // touching the process environment; nullopt stands for a variable that is not set.
    root.arg(g::option("profile", "Profile").with_env("TOOL_PROFILE", std::move(env_value)).make_global());
    // The letter clashes with run's `--query` on purpose: `-q` before `run` means quiet, and `-q`
    // after it means query.
    root.arg(g::flag("quiet", "Quiet").with_short('q').make_global());
    root.arg(g::count("verbose", "Louder").with_short('v').make_global());
    root.arg(g::flag("dry_run", "Pretend").make_global());

    g::Command run("run", "Run things");
    // The conflict is declared on this side only, yet the tests expect it to be found whichever of
    // the two options is typed first.
    run.arg(g::option("query", "Query").with_short('q').with_conflicts({"name"}));
    run.arg(g::option("name", "Name"));
    run.arg(g::option("small", "u32", g::ValueType::Unsigned32));
    run.arg(g::option("big", "u64", g::ValueType::Unsigned64));
    run.arg(g::option("signed", "i64", g::ValueType::Signed64));
    // Because of the default, `mode` has a value to read even when nobody typed it.
    run.arg(g::option("mode", "Mode").with_values({{"fast", "Go fast"}, {"slow", "Go slow"}}).with_default("fast"));
    run.arg(g::option("tag", "Tag").make_multiple());
    run.arg(g::option("out", "Out", g::ValueType::Path));
    run.arg(g::flag("json", "Json"));
    run.arg(g::positional("words").make_multiple());
    root.subcommand(std::move(run));

    g::Command update("update", "Update");
    // Same id as the global flag, so this one shadows it below `update`; the globals test checks
    // that both places still agree.
    update.arg(g::flag("dry_run", "Its own pretend"));
    root.subcommand(std::move(update));

    g::Command group("group", "Needs a subcommand");
    // This is why a bare `group` ends in an exit instead of matches with no leaf.
    group.require_subcommand();
    group.subcommand(g::Command("leaf", "A leaf").arg(g::positional("id").make_required()));
    root.subcommand(std::move(group));
    root.require_subcommand();
    return root;
}

// The parser expects the program name as its first word, so an empty list still arrives as
// {"tool"}. The words are taken by value, which keeps the insertion out of the caller's table.
g::ParseResult run(const g::Command& root, std::vector<std::string> words) {
    words.insert(words.begin(), "tool");
    return g::parse(root, words);
}

// Follows the chain of subcommands to its end; for `tool group leaf a` that is two steps down.
// Without a subcommand it returns its own argument. The reference points into the given matches,
// so the parse result must outlive it.
const g::Matches& leaf_of(const g::Matches& m) {
    return m.subcommand ? leaf_of(*m.subcommand) : m;
}

// One expected usage error. The words leave out the program name, which run() adds.
struct Failure {
    std::vector<std::string> words;
    std::string message;  // the first line of the error
};

// Text without a line break comes back whole: find() then gives npos, which substr() takes as up
// to the end.
std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

}  // namespace

TEST(GrammarNumbers, DecimalOnlyWithRangesAndSigns) {
    const auto root = tool();
    struct Case {
        std::vector<std::string> words;
        std::string id;
        g::Value value;
    };
    // A leading zero does not mean octal, so `010` is ten, not eight. Negative values are joined
    // with `=`, since a separate word that begins with a hyphen would be taken for an option. The
    // rows for the 32-bit option expect a std::uint64_t too; the narrower type shows only in the
    // range it accepts.
    const Case cases[] = {
        {{"run", "--small", "010"}, "small", std::uint64_t{10}},
        {{"run", "--small", "+7"}, "small", std::uint64_t{7}},
        {{"run", "--small=-0"}, "small", std::uint64_t{0}},
        {{"run", "--small", "4294967295"}, "small", std::uint64_t{4294967295}},
        {{"run", "--big", "18446744073709551615"}, "big", std::uint64_t{18446744073709551615ULL}},
        {{"run", "--signed=-9223372036854775808"}, "signed", std::int64_t{INT64_MIN}},
        {{"run", "--signed", "9223372036854775807"}, "signed", std::int64_t{INT64_MAX}},
    };
    for (const auto& c : cases) {
        auto result = run(root, c.words);
        ASSERT_TRUE(std::holds_alternative<g::Matches>(result)) << c.words.back();
        // The pointer leads into `result`, and null means the id has no match, so it is checked
        // before it is followed.
        const g::ArgMatch* hit = leaf_of(std::get<g::Matches>(result)).find(c.id);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit->values.at(0), c.value) << c.words.back();
    }

    // The message tells how far a number got. 4294967296 reads as a number but is one above the
    // 32-bit limit, so the range is named; 99999999999999999999 exceeds even 64 bits and is
    // reported as too large. A minus sign is treated differently by the two unsigned kinds:
    // `--small=-1` is out of range, while `--big=-5` has an invalid digit.
    const Failure failures[] = {
        {{"run", "--small", "0x10"}, "error: invalid value '0x10' for '--small <SMALL>': invalid digit found in string"},
        {{"run", "--small", "4294967296"},
         "error: invalid value '4294967296' for '--small <SMALL>': 4294967296 is not in 0..=4294967295"},
        {{"run", "--small=-1"}, "error: invalid value '-1' for '--small <SMALL>': -1 is not in 0..=4294967295"},
        {{"run", "--small", "99999999999999999999"},
         "error: invalid value '99999999999999999999' for '--small <SMALL>': number too large to fit in target type"},
        {{"run", "--small", "1.5"}, "error: invalid value '1.5' for '--small <SMALL>': invalid digit found in string"},
        {{"run", "--small", "+"}, "error: invalid value '+' for '--small <SMALL>': invalid digit found in string"},
        {{"run", "--small="}, "error: invalid value '' for '--small <SMALL>': cannot parse integer from empty string"},
        {{"run", "--big=-5"}, "error: invalid value '-5' for '--big <BIG>': invalid digit found in string"},
        {{"run", "--big", "18446744073709551616"},
         "error: invalid value '18446744073709551616' for '--big <BIG>': number too large to fit in target type"},
        {{"run", "--signed=-9223372036854775809"},
         "error: invalid value '-9223372036854775809' for '--signed <SIGNED>': number too small to fit in target type"},
        // A negative number in its own word is an option word, so the value is missing.
        {{"run", "--small", "-1"}, "error: a value is required for '--small <SMALL>' but none was supplied"},
    };
    for (const auto& f : failures) {
        auto result = run(root, f.words);
        // Checked before std::get, which throws when the variant holds the other type; the
        // assertion reports the expected message instead.
        ASSERT_TRUE(std::holds_alternative<g::Exit>(result)) << f.message;
        const auto& exit = std::get<g::Exit>(result);
        EXPECT_EQ(exit.stream, g::Stream::Stderr);
        EXPECT_EQ(exit.status, 2);
        EXPECT_EQ(first_line(exit.text.plain()), f.message);
    }
}

TEST(GrammarWords, UsageErrorsOfEveryKind) {
    const auto root = tool();
    // Points that are easy to miss: choices are case-sensitive, so `Fast` is not `fast`. An empty
    // `--mode=` or `--out=` counts as a missing value, whereas the numeric options report it as an
    // invalid one. In a conflict the option typed first is named first. `--version` exists on the
    // root only, and `help` is not a subcommand of this tree. `-q` alone gives a short error,
    // while no words at all give the help page.
    const Failure failures[] = {
        {{"run", "--json=true"}, "error: unexpected value 'true' for '--json' found; no more were expected"},
        {{"run", "-q=x", "--json", "--json"}, "error: the argument '--json' cannot be used multiple times"},
        {{"run", "--name", "a", "--name", "b"}, "error: the argument '--name <NAME>' cannot be used multiple times"},
        {{"run", "-5"}, "error: unexpected argument '-5' found"},
        {{"run", "--nope"}, "error: unexpected argument '--nope' found"},
        {{"run", "-q", "x", "--name", "n"}, "error: the argument '--query <QUERY>' cannot be used with '--name <NAME>'"},
        {{"run", "--name", "n", "-qx"}, "error: the argument '--name <NAME>' cannot be used with '--query <QUERY>'"},
        {{"run", "--mode", "Fast"}, "error: invalid value 'Fast' for '--mode <MODE>'"},
        {{"run", "--mode="}, "error: a value is required for '--mode <MODE>' but none was supplied"},
        {{"run", "--out="}, "error: a value is required for '--out <OUT>' but none was supplied"},
        {{"run", "--name", "\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
        {{"group", "leaf"}, "error: the following required arguments were not provided:"},
        {{"group", "leaf", "a", "b"}, "error: unexpected argument 'b' found"},
        {{"group", "-v"}, "error: 'tool group' requires a subcommand but one was not provided"},
        {{"help"}, "error: unrecognized subcommand 'help'"},
        {{"-q"}, "error: 'tool' requires a subcommand but one was not provided"},
        {{"run", "--version"}, "error: unexpected argument '--version' found"},
        {{"run", "-V"}, "error: unexpected argument '-V' found"},
        {{"update", "--dry-run", "--dry-run"}, "error: the argument '--dry-run' cannot be used multiple times"},
    };
    for (const auto& f : failures) {
        auto result = run(root, f.words);
        ASSERT_TRUE(std::holds_alternative<g::Exit>(result)) << f.message;
        const auto& exit = std::get<g::Exit>(result);
        EXPECT_EQ(exit.stream, g::Stream::Stderr) << f.message;
        EXPECT_EQ(exit.status, 2) << f.message;
        EXPECT_EQ(first_line(exit.text.plain()), f.message);
    }
}

TEST(GrammarWords, HyphenWordsDoubleDashAndRepeats) {
    const auto root = tool();
    // Positional words are collected from between the options: `a`, the lone `-` and `b` come
    // before the `--`, and everything after it is a word even when it looks like an option. The
    // `--` itself is dropped.
    auto result = run(root, {"run", "a", "-", "--tag", "x", "--tag=y", "b", "--", "-q", "--json"});
    ASSERT_TRUE(std::holds_alternative<g::Matches>(result));
    const auto& leaf = leaf_of(std::get<g::Matches>(result));
    EXPECT_EQ(leaf.texts("words"), (std::vector<std::string>{"a", "-", "b", "-q", "--json"}));
    EXPECT_EQ(leaf.texts("tag"), (std::vector<std::string>{"x", "y"}));
    // `--json` stood behind the double dash, so it was collected as a word and the flag stayed
    // off.
    EXPECT_FALSE(leaf.flag("json"));
    EXPECT_EQ(leaf.text("mode"), "fast");  // the default

    // A value may be joined to a short option, with or without "=", and a
    // value that is a lone "-" is a value.
    for (auto words : std::vector<std::vector<std::string>>{{"run", "-qX"}, {"run", "-q=X"}, {"run", "-q", "X"}}) {
        auto r = run(root, words);
        ASSERT_TRUE(std::holds_alternative<g::Matches>(r)) << words[1];
        EXPECT_EQ(leaf_of(std::get<g::Matches>(r)).text("query"), "X");
    }
    // A lone `-` is the exception to the rule that a word starting with a hyphen cannot be the
    // value of the option before it.
    auto dash = run(root, {"run", "--name", "-"});
    ASSERT_TRUE(std::holds_alternative<g::Matches>(dash));
    EXPECT_EQ(leaf_of(std::get<g::Matches>(dash)).text("name"), "-");

    // Paths keep their bytes, valid UTF-8 or not.
    auto bytes = run(root, {"run", "--out", "r\xe9sum\xe9.md"});
    ASSERT_TRUE(std::holds_alternative<g::Matches>(bytes));
    EXPECT_EQ(leaf_of(std::get<g::Matches>(bytes)).path("out").native(), "r\xe9sum\xe9.md");
}

TEST(GrammarGlobals, OwnFormsShadowAndDeepestValueWins) {
    const auto root = tool();
    // Expected readings of the globals. They are taken from the top matches even when the option
    // was typed after the subcommand.
    struct Case {
        std::vector<std::string> words;
        bool quiet;
        std::uint8_t verbose;
        std::optional<std::string> profile;
        bool dry_run;
    };
    // With `--profile` typed on both levels the inner `b` replaces `a`; typed on the outer level
    // alone, `a` stays. The count is the same for `-vv` in one word and for `-v -v` in two.
    const Case cases[] = {
        {{"-q", "run"}, true, 0, {}, false},
        {{"run", "--quiet"}, true, 0, {}, false},
        {{"run", "-q", "X"}, false, 0, {}, false},  // `-q` is run's own --query
        {{"-vv", "run"}, false, 2, {}, false},
        {{"run", "-v", "-v"}, false, 2, {}, false},
        {{"--profile", "a", "run", "--profile", "b"}, false, 0, "b", false},
        {{"--profile", "a", "run"}, false, 0, "a", false},
        {{"update", "--dry-run"}, false, 0, {}, true},  // update's own flag, same id
        {{"--dry-run", "update"}, false, 0, {}, true},
    };
    for (const auto& c : cases) {
        auto result = run(root, c.words);
        ASSERT_TRUE(std::holds_alternative<g::Matches>(result)) << c.words[0];
        const auto& top = std::get<g::Matches>(result);
        EXPECT_EQ(top.flag("quiet"), c.quiet) << c.words[0] << " " << c.words[1];
        EXPECT_EQ(top.count("verbose"), c.verbose);
        EXPECT_EQ(top.optional_text("profile"), c.profile);
        EXPECT_EQ(top.flag("dry_run"), c.dry_run);
        // The flag is read at both ends because the value must travel both ways: up from `update
        // --dry-run` to the top, and down from `--dry-run update` to the flag that `update`
        // declares itself.
        EXPECT_EQ(leaf_of(top).flag("dry_run"), c.dry_run);
    }

    // The counter stops at 255, the largest std::uint8_t. If it wrapped round, 300 repeats would
    // read as 300 - 256 = 44.
    std::vector<std::string> many(300, "-v");
    many.push_back("run");
    auto loud = run(root, many);
    ASSERT_TRUE(std::holds_alternative<g::Matches>(loud));
    EXPECT_EQ(std::get<g::Matches>(loud).count("verbose"), 255);
}

TEST(GrammarGlobals, EnvironmentFallbackUnlessTyped) {
    // The tree is a temporary that is gone after this statement, so whatever is read below has to
    // live in the matches.
    auto with_env = run(tool("from-env"), {"run"});
    ASSERT_TRUE(std::holds_alternative<g::Matches>(with_env));
    EXPECT_EQ(std::get<g::Matches>(with_env).optional_text("profile"), "from-env");

    // A typed value beats the environment, even when it is typed after the subcommand.
    auto typed = run(tool("from-env"), {"run", "--profile", "typed"});
    ASSERT_TRUE(std::holds_alternative<g::Matches>(typed));
    EXPECT_EQ(std::get<g::Matches>(typed).optional_text("profile"), "typed");

    auto empty = run(tool(""), {"run"});
    ASSERT_TRUE(std::holds_alternative<g::Matches>(empty));
    EXPECT_EQ(std::get<g::Matches>(empty).optional_text("profile"), std::nullopt);

    // The byte 0xff cannot occur in UTF-8. The option was not typed, yet its bad fallback ends the
    // parse with the status of a usage error.
    auto bad = run(tool("\xff"), {"run"});
    ASSERT_TRUE(std::holds_alternative<g::Exit>(bad));
    EXPECT_EQ(std::get<g::Exit>(bad).status, 2);
}

TEST(GrammarExits, HelpVersionAndBareCommands) {
    const auto root = tool();
    struct Case {
        std::vector<std::string> words;
        g::Stream stream;
        int status;
        std::string starts_with;
    };
    // The same help goes to different places: asked for, it is printed to stdout with status 0;
    // shown because a subcommand is missing, it goes to stderr with status 2, so a script sees a
    // failure.
    const Case cases[] = {
        {{}, g::Stream::Stderr, 2, "A tool\n\nUsage: tool [OPTIONS] <COMMAND>\n"},
        {{"group"}, g::Stream::Stderr, 2, "Needs a subcommand\n\nUsage: tool group [OPTIONS] <COMMAND>\n"},
        {{"-h"}, g::Stream::Stdout, 0, "A tool\n"},
        {{"group", "--help"}, g::Stream::Stdout, 0, "Needs a subcommand\n"},
        {{"-V"}, g::Stream::Stdout, 0, "tool 1.2.3\n"},
        {{"--version"}, g::Stream::Stdout, 0, "tool 1.2.3\n"},
        // Help is acted on where it stands: earlier errors still win.
        {{"run", "--small", "x", "-h"}, g::Stream::Stderr, 2, "error: invalid value 'x'"},
        {{"run", "-h", "--small", "x"}, g::Stream::Stdout, 0, "Run things\n"},
    };
    for (const auto& c : cases) {
        auto result = run(root, c.words);
        ASSERT_TRUE(std::holds_alternative<g::Exit>(result));
        const auto& exit = std::get<g::Exit>(result);
        EXPECT_EQ(exit.stream, c.stream) << c.starts_with;
        EXPECT_EQ(exit.status, c.status) << c.starts_with;
        // Only the beginning is compared, which tells the pages apart without repeating the whole
        // option list here.
        EXPECT_TRUE(exit.text.plain().starts_with(c.starts_with)) << exit.text.plain();
    }
}

TEST(GrammarHelp, ShortAndLongFormsOfTheSameCommand) {
    const auto root = tool();
    // Index 0 is `run` because tool() adds it first; putting another subcommand before it would
    // break this test. The view is reached through the root so that the inherited global options
    // are known when the help is rendered.
    const auto view = g::root_view(root).child(root.subcommands[0]);
    const std::string short_help = g::render_help(view, false).plain();
    const std::string long_help = g::render_help(view, true).plain();
    // Possible values with texts are listed inline in short help and one per
    // line in long help; -h points to --help when the two differ.
    EXPECT_NE(short_help.find(" Mode [default: fast] [possible values: fast, slow]\n"),
              std::string::npos)
        << short_help;
    // This hint and its counterpart in the long help depend on the two forms being different,
    // which the described values of `--mode` ensure.
    EXPECT_NE(short_help.find("Print help (see more with '--help')"), std::string::npos);
    EXPECT_NE(long_help.find("          Possible values:\n          - fast: Go fast\n          - slow: Go slow\n"),
              std::string::npos)
        << long_help;
    EXPECT_NE(long_help.find("Print help (see a summary with '-h')"), std::string::npos);
    // run's own -q takes the letter, so the inherited quiet flag shows without it.
    EXPECT_NE(short_help.find("\n  -q, --query <QUERY>"), std::string::npos);
    // Six spaces are the two of indent plus the four that `-q, ` would fill, so the long names
    // stay in one column.
    EXPECT_NE(short_help.find("\n      --quiet "), std::string::npos) << short_help;
}

TEST(GrammarStyles, ColoursOnlyWhenAsked) {
    const auto root = tool();
    auto result = run(root, {"run", "--nope"});
    // There is no assertion first: std::get throws if the parse unexpectedly gave matches, and
    // that fails the test as well.
    const auto& exit = std::get<g::Exit>(result);
    EXPECT_EQ(exit.text.plain().find('\x1b'), std::string::npos);
    const std::string coloured = exit.text.ansi();
    // Bold (1) and red (31) are opened by separate sequences and closed by a single reset (0). The
    // space after the colon lies outside the colour.
    EXPECT_TRUE(coloured.starts_with("\x1b[1m\x1b[31merror:\x1b[0m ")) << coloured;
    EXPECT_NE(coloured.find("\x1b[31m--nope\x1b[0m"), std::string::npos);
    EXPECT_NE(coloured.find("\x1b[1m\x1b[36mUsage:\x1b[0m"), std::string::npos);
}

TEST(GrammarReaders, MissingValuesFailWithTheReaderTexts) {
    // Nothing has been recorded here, not even an untyped flag. That differs from parsed matches,
    // where a flag that was not typed reads as false.
    g::Matches empty;
    EXPECT_EQ(std::optional<std::string>{}, empty.optional_text("x"));
    try {
        (void)empty.flag("verbose");
        // Reached only if no exception came. FAIL() returns from the test, so the later checks are
        // not run.
        FAIL();
    } catch (const g::ReadError& e) {
        EXPECT_STREQ(e.what(), "the following required argument was not provided: verbose");
    }
    try {
        (void)empty.chosen_subcommand();
        FAIL();
    } catch (const g::ReadError& e) {
        EXPECT_STREQ(e.what(), "a subcommand is required but one was not provided");
    }
}
