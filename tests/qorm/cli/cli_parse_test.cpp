/*
 * Feeds argument lists to `parse` and checks the outcome: either a complete `Cli` record or an
 * error. Tests hold tables of rows; `expect_accepted` compares each parsed record with one built
 * by small nesting helpers, and `expect_refused` checks the stream, the status and a fragment of
 * the message. Both go through `run`, which adds the program name and a simulated environment. No
 * command is executed, so a row shows only what the parser lets through, not that the value makes
 * sense later. The last test skips `parse` and calls the record readers directly.
 */
#include "qorm/cli/cli.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace qorm::cli;
namespace g = qorm::cli::grammar;

namespace {

using Env = std::map<std::string, std::string>;
using Words = std::vector<std::string>;

// `parse` needs a banner, but no row here prints it, so its content has no effect on these
// results.
constexpr const char* kFixedBanner = "0.1.0 (0123456789ab, built 2024-01-02T03:04:05Z)";

// Parses one row under a controlled environment. `words` is taken by value because the program
// name is inserted at its front, which leaves the caller's row unchanged for failure messages.
ParseOutcome run(Words words, const Env& env = {}) {
    words.insert(words.begin(), "qorm");
    // The map is captured by copy, so the lookup owns its data and does not depend on how long the
    // caller's map lives.
    sys::Env lookup = [env](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        // A name missing from the map is reported as unset, while a name mapped to "" comes back
        // as a present but empty value. `EnvironmentFallbacks` relies on being able to supply
        // both.
        if (it == env.end()) {
            return std::nullopt;
        }
        return it->second;
    };
    return parse(words, lookup, kFixedBanner);
}

// Puts every word in brackets so that empty words and inner spaces stay visible in a failure. For
// example, `{"list", "--instance", ""}` prints as `qorm [list] [--instance] []`.
std::string joined(const Words& words) {
    std::string out = "qorm";
    for (const auto& w : words) {
        out += " [" + w + "]";
    }
    return out;
}

// Starts an expected record from a default `Cli` and sets only the command. Each global option not
// changed by a wrapper below is therefore expected to keep its default.
template <class Alternative>
Cli on(Alternative alternative) {
    Cli cli;
    cli.command.value = std::move(alternative);
    return cli;
}

// This and the next four helpers take a `Cli` by value and return the changed copy, so they can be
// nested: `quiet(on(...))` sets one global field and leaves the command alone.
Cli quiet(Cli cli) {
    cli.quiet = true;
    return cli;
}

Cli dry(Cli cli) {
    cli.dry_run = true;
    return cli;
}

// `n` is the number of times the flag was given, so `-vv` and `-v -v` are both written as 2.
Cli verbose(Cli cli, std::uint8_t n) {
    cli.verbose = n;
    return cli;
}

Cli instance(Cli cli, std::string name) {
    cli.instance = std::move(name);
    return cli;
}

// Builds a `std::filesystem::path` from the text, so the expected value is compared as a path and
// not as a plain string.
Cli config(Cli cli, std::string path) {
    cli.config = std::filesystem::path(path);
    return cli;
}

// Adds the two layers between an `issue` subcommand and the top-level command. The result still
// has to go through `on` to become a full record.
Commands::Issue issue(auto alternative) {
    return Commands::Issue{IssueCommands{std::move(alternative)}};
}

// Used when `version` is followed by a subcommand. Bare `version` is a valid command too and is
// written as `Commands::Version{}` without this helper.
Commands::Version version(auto alternative) {
    return Commands::Version{VersionCommands{std::move(alternative)}};
}

// A row lists the words, the record and, if needed, an environment. Since `env` has a default,
// most rows can stop after the record.
struct Accepted {
    Words words;
    Cli expected;
    Env env = {};
};

// Goes through all rows even when some fail, so one run reports every bad row of a table.
void expect_accepted(const std::vector<Accepted>& rows) {
    for (const auto& row : rows) {
        auto outcome = run(row.words, row.env);
        // On a refusal the parser's own message is printed and the row is skipped, because
        // `std::get<Cli>` below would throw on an outcome that holds an exit.
        if (auto* exit = std::get_if<g::Exit>(&outcome)) {
            ADD_FAILURE() << joined(row.words) << " was refused:\n" << exit->text.plain();
            continue;
        }
        // Compares the whole record, so an option that also sets some unrelated field fails the
        // row. `EXPECT_TRUE` on the comparison needs no printer for `Cli`; the words identify the
        // row instead.
        EXPECT_TRUE(std::get<Cli>(outcome) == row.expected) << joined(row.words);
    }
}

// There is no environment here: refused rows always run with every variable unset.
struct Refused {
    Words words;
    std::string fragment;  // part of the message that names the fault
};

// A refusal has to satisfy all four checks below. As with the accepted rows, a failure is recorded
// and the loop moves on to the next row.
void expect_refused(const std::vector<Refused>& rows) {
    for (const auto& row : rows) {
        auto outcome = run(row.words);
        if (std::holds_alternative<Cli>(outcome)) {
            ADD_FAILURE() << joined(row.words) << " was accepted";
            continue;
        }
        const auto& exit = std::get<g::Exit>(outcome);
        const std::string text = exit.text.plain();
        EXPECT_EQ(exit.stream, g::Stream::Stderr) << joined(row.words);
        EXPECT_EQ(exit.status, 2) << joined(row.words);
        // The prefix separates a real error from the help shown for a bare command, which also
        // goes to stderr with status 2.
        EXPECT_TRUE(text.starts_with("error: ")) << joined(row.words) << "\n" << text;
        // Only a fragment is compared, so rows stay valid when the rest of the message, such as
        // its usage lines, changes.
        EXPECT_NE(text.find(row.fragment), std::string::npos) << joined(row.words) << "\n" << text;
    }
}

}  // namespace

// Global options may stand before the command or after any of its subcommands, unless a command
// claims the short form for itself.
TEST(CliRoot, GlobalOptionsEverywhereAndShadowedShortForms) {
    // The meaning of `-q` depends on where it stands: before `list` it is quiet, after `list` it
    // is the query and takes `X`. `search` does not claim it, so in `search -q crash` it stays
    // quiet and `crash` becomes a query word. `--instance ""` is kept as an empty value, not
    // dropped.
    expect_accepted({
        {{"-q", "list"}, quiet(on(Commands::List{}))},
        {{"list", "-q", "X"}, on(Commands::List{{.query = "X"}})},
        {{"list", "--quiet"}, quiet(on(Commands::List{}))},
        {{"search", "-q", "crash"}, quiet(on(Commands::Search{{.query = {"crash"}}}))},
        {{"-vv", "auth", "list"}, verbose(on(Commands::Auth{{AuthCommands::List{}}}), 2)},
        {{"auth", "list", "-v", "-v"}, verbose(on(Commands::Auth{{AuthCommands::List{}}}), 2)},
        {{"--config", "./c.yml", "list"}, config(on(Commands::List{}), "./c.yml")},
        {{"list", "--config", "./c.yml"}, config(on(Commands::List{}), "./c.yml")},
        {{"list", "--instance", ""}, instance(on(Commands::List{}), "")},
        {{"issue", "inspect", "X", "--instance", "work"},
         instance(on(issue(IssueCommands::Inspect{{.issue_id = "X"}})), "work")},
        {{"version"}, on(Commands::Version{})},
    });
}

// The command line wins over the environment, and the environment wins over the default.
TEST(CliRoot, EnvironmentFallbacks) {
    // An empty variable counts as unset, for `BRANKEL_INSTANCE` as well as `BRANKEL_CONFIG`. This
    // differs from an explicit `--instance ""`, which the test above expects to be stored. In the
    // `mcp` rows the variables are set, yet the record must stay at its defaults, so reading them
    // is not the parser's task.
    expect_accepted({
        {{"list"}, instance(on(Commands::List{}), "A"), {{"BRANKEL_INSTANCE", "A"}}},
        {{"list", "--instance", "B"}, instance(on(Commands::List{}), "B"), {{"BRANKEL_INSTANCE", "A"}}},
        {{"list"}, on(Commands::List{}), {{"BRANKEL_INSTANCE", ""}}},
        {{"list"}, on(Commands::List{})},
        {{"list"}, config(on(Commands::List{}), "/etc/q.yml"), {{"BRANKEL_CONFIG", "/etc/q.yml"}}},
        {{"list", "--config", "x.yml"}, config(on(Commands::List{}), "x.yml"), {{"BRANKEL_CONFIG", "/etc/q.yml"}}},
        {{"list"}, on(Commands::List{}), {{"BRANKEL_CONFIG", ""}}},
        // Only these two variables are the grammar's; the others belong to the commands.
        {{"mcp", "serve"},
         on(Commands::Mcp{{McpCommands::Serve{}}}),
         {{"PELLOX_BIND_ADDR", "x"}, {"PELLOX_PUBLIC_BASE_URL", "y"}, {"PELLOX_DATABASE_URL", "z"}}},
        {{"mcp", "stdio"}, on(Commands::Mcp{{McpCommands::Stdio{}}}), {{"YOUTRACK_BASE_URL", "u"}}},
    });
}

TEST(CliRoot, Refusals) {
    // With only `-v` the argument list is not empty, so the result is an error about a missing
    // subcommand rather than the help page. An empty `--config` is refused in both spellings,
    // although an empty `--instance` is accepted. `--quiet` may be given once, unlike the counted
    // `-v`. The byte `\xff` can never occur in valid UTF-8, so it stands for undecodable input.
    expect_refused({
        {{"version", "--version"}, "unexpected argument '--version' found"},
        {{"help"}, "unrecognized subcommand 'help'"},
        {{"auth", "help"}, "unrecognized subcommand 'help'"},
        {{"-v"}, "'qorm' requires a subcommand but one was not provided"},
        {{"--config", ""}, "a value is required for '--config <CONFIG>' but none was supplied"},
        {{"list", "--config="}, "a value is required for '--config <CONFIG>' but none was supplied"},
        {{"list", "--quiet", "--quiet"}, "the argument '--quiet' cannot be used multiple times"},
        {{"list", "--sprint", "\xff"}, "invalid UTF-8 was detected in one or more arguments"},
    });
}

TEST(CliAuthConfig, Records) {
    // `--base-url X` and `--base-url=X` must give the same record, and `--force` may come before
    // or after the name. `auth logout` without a name is valid at this stage. The key of `config
    // set` is not checked by the parser: `colour` passes just like `sprint`. After `auth list`,
    // `-q` still means quiet.
    expect_accepted({
        {{"auth", "login", "--base-url", "X"}, on(Commands::Auth{{AuthCommands::Login{{"X"}}}})},
        {{"auth", "login", "--base-url=X"}, on(Commands::Auth{{AuthCommands::Login{{"X"}}}})},
        {{"auth", "logout"}, on(Commands::Auth{{AuthCommands::Logout{}}})},
        {{"auth", "logout", "old", "--force"}, on(Commands::Auth{{AuthCommands::Logout{{"old", true}}}})},
        {{"auth", "logout", "--force", "old"}, on(Commands::Auth{{AuthCommands::Logout{{"old", true}}}})},
        {{"auth", "use", "work"}, on(Commands::Auth{{AuthCommands::Use{{"work"}}}})},
        {{"auth", "list", "--json"}, on(Commands::Auth{{AuthCommands::List{{true}}}})},
        {{"auth", "verify", "--json"}, on(Commands::Auth{{AuthCommands::Verify{{true}}}})},
        {{"auth", "list", "-q"}, quiet(on(Commands::Auth{{AuthCommands::List{}}}))},
        {{"config", "set", "sprint", "Sprint 12"}, on(Commands::Config{{ConfigCommands::Set{{"sprint", "Sprint 12"}}}})},
        {{"config", "set", "colour", "red"}, on(Commands::Config{{ConfigCommands::Set{{"colour", "red"}}}})},
        {{"config", "view"}, on(Commands::Config{{ConfigCommands::View{}}})},
        {{"config", "show", "--instance", "work"}, instance(on(Commands::Config{{ConfigCommands::Show{}}}), "work")},
    });
    // A missing required argument is reported by its placeholder, `<NAME>` or `<VALUE>`, or by
    // option and placeholder together, as in `--base-url <BASE_URL>`. `--json` exists only on the
    // commands that declare it, so `config view` rejects it even though `auth list` takes it.
    expect_refused({
        {{"auth", "login"}, "--base-url <BASE_URL>"},
        {{"auth", "login", "--base-url"}, "a value is required for '--base-url <BASE_URL>'"},
        {{"auth", "use"}, "<NAME>"},
        {{"auth", "use", "a", "b"}, "unexpected argument 'b' found"},
        {{"auth", "use", "a", "--json"}, "unexpected argument '--json' found"},
        {{"auth", "bogus"}, "unrecognized subcommand 'bogus'"},
        {{"auth", "list", "--json", "--json"}, "cannot be used multiple times"},
        {{"config", "set", "token"}, "<VALUE>"},
        {{"config", "view", "--json"}, "unexpected argument '--json' found"},
        {{"config", "show", "--json"}, "unexpected argument '--json' found"},
    });
}

TEST(CliListSearch, Records) {
    // Sets three fields and leaves the others at their defaults, for the row that uses the short
    // forms `-s`, `-a` and `-t` together.
    ListArgs filters;
    filters.sprint = "S";
    filters.assignee = "me";
    filters.issue_type = "Bug";
    // Numbers are read as decimal, so `010` is 10 and not octal 8, and a leading plus is allowed.
    // The largest `--skip` is 4294967295, the top of an unsigned 32-bit value. Each query word
    // stays a separate element, and `two  spaces` keeps both blanks because it arrives as one
    // word. After `--`, a word such as `-x` is text and no longer an option.
    expect_accepted({
        {{"list"}, on(Commands::List{})},
        {{"list", "-s", "S", "-a", "me", "-t", "Bug"}, on(Commands::List{filters})},
        {{"list", "--all"}, on(Commands::List{{.all = true}})},
        {{"list", "--top", "0"}, on(Commands::List{{.top = 0}})},
        {{"list", "--top", "010"}, on(Commands::List{{.top = 10}})},
        {{"list", "--top", "+5", "--skip", "4294967295"}, on(Commands::List{{.top = 5, .skip = 4294967295U}})},
        {{"list", "--group-by", "none"}, on(Commands::List{{.group_by = ListGroupBy::None}})},
        {{"list", "--custom-fields"}, on(Commands::List{{.custom_fields = true}})},
        {{"list", "--include-resolved", "--json"}, on(Commands::List{{.include_resolved = true, .json = true}})},
        {{"search", "login", "form"}, on(Commands::Search{{.query = {"login", "form"}}})},
        {{"search", "two  spaces"}, on(Commands::Search{{.query = {"two  spaces"}}})},
        {{"search", "--", "-x"}, on(Commands::Search{{.query = {"-x"}}})},
        {{"search", "--top", "20", "crash"}, on(Commands::Search{{.query = {"crash"}, .top = 20}})},
        {{"search", "crash", "--json"}, on(Commands::Search{{.query = {"crash"}, .json = true}})},
    });
    // A conflict message names the option typed first, so swapping `--query` and `--sprint` swaps
    // the two names. 4294967296 is one past the limit and fails the range check. `--top -1` fails
    // earlier: the word with the dash is not taken as the value, so the error is a missing one.
    // For the same reason `-q --quiet` does not search for the text `--quiet`. Choices are
    // case-sensitive, so `Project` is refused.
    expect_refused({
        {{"list", "-q"}, "a value is required for '--query <QUERY>'"},
        {{"list", "-q", "--quiet"}, "a value is required for '--query <QUERY>'"},
        {{"list", "--query", "X", "--sprint", "S"}, "'--query <QUERY>' cannot be used with '--sprint <SPRINT>'"},
        {{"list", "--sprint", "S", "--query", "X"}, "'--sprint <SPRINT>' cannot be used with '--query <QUERY>'"},
        {{"list", "-t", "Bug", "-q", "X"}, "cannot be used with"},
        {{"list", "--all", "--top", "5"}, "'--all' cannot be used with '--top <TOP>'"},
        {{"list", "--skip", "10", "--all"}, "'--skip <SKIP>' cannot be used with '--all'"},
        {{"list", "--top", "4294967296"}, "4294967296 is not in 0..=4294967295"},
        {{"list", "--top", "-1"}, "a value is required for '--top <TOP>'"},
        {{"list", "--top", "ten"}, "invalid value 'ten' for '--top <TOP>'"},
        {{"list", "--top", "0x10"}, "invalid value '0x10' for '--top <TOP>'"},
        {{"list", "--group-by", "Project"}, "invalid value 'Project' for '--group-by <GROUP_BY>'"},
        {{"list", "--group-by="}, "[possible values: project, none]"},
        {{"list", "extra"}, "unexpected argument 'extra' found"},
        {{"search"}, "<QUERY>..."},
        {{"search", "-x"}, "unexpected argument '-x' found"},
    });
}

TEST(CliBoardSprint, Records) {
    // Names and dates are kept as typed: an empty `--name` and a start of `tomorrow` both pass. In
    // `sprint update` the positional says which sprint to change and `--name` gives its new name,
    // so they land in different fields. The two quiet rows must give equal records whether the
    // option stands first or last.
    expect_accepted({
        {{"board", "list"}, on(Commands::Board{{BoardCommands::List{}}})},
        {{"board", "list", "--json", "--quiet"}, quiet(on(Commands::Board{{BoardCommands::List{{true}}}}))},
        {{"--quiet", "board", "list", "--json"}, quiet(on(Commands::Board{{BoardCommands::List{{true}}}}))},
        {{"sprint", "list"}, on(Commands::Sprint{{SprintCommands::List{}}})},
        {{"sprint", "current", "--board", "Main"}, on(Commands::Sprint{{SprintCommands::Current{{"Main", false}}}})},
        {{"sprint", "create", "--name", ""}, on(Commands::Sprint{{SprintCommands::Create{{.name = ""}}}})},
        {{"sprint", "create", "--name", "N", "--start", "tomorrow"},
         on(Commands::Sprint{{SprintCommands::Create{{.name = "N", .start = "tomorrow"}}}})},
        {{"sprint", "update", "Sprint 4"}, on(Commands::Sprint{{SprintCommands::Update{{.sprint = "Sprint 4"}}}})},
        {{"sprint", "update", "Sprint 4", "--name", "Sprint 5"},
         on(Commands::Sprint{{SprintCommands::Update{{.sprint = "Sprint 4", .name = "Sprint 5"}}}})},
    });
    // `sprint --quiet` is an error rather than the help page, because a word follows the command.
    // `--json` is a plain flag and takes no value, so even `--json=true` is refused. `board list`
    // has no `--board`, although `sprint list` does.
    expect_refused({
        {{"sprint", "--quiet"}, "'qorm sprint' requires a subcommand but one was not provided"},
        {{"sprint", "create"}, "--name <NAME>"},
        {{"sprint", "update"}, "<SPRINT>"},
        {{"sprint", "update", "A", "B"}, "unexpected argument 'B' found"},
        {{"sprint", "list", "--board"}, "a value is required for '--board <BOARD>'"},
        {{"sprint", "list", "--json", "--json"}, "cannot be used multiple times"},
        {{"sprint", "list", "--board", "\xff"}, "invalid UTF-8"},
        {{"board", "list", "--json=true"}, "unexpected value 'true' for '--json' found"},
        {{"board", "list", "--board", "x"}, "unexpected argument '--board' found"},
        {{"sprint", "close"}, "unrecognized subcommand 'close'"},
    });
}

TEST(CliWork, Records) {
    // The description is a list of words, so unquoted text arrives as `{"fixed", "the", "login",
    // "form"}`. One empty word is enough to count as a description. Options are still recognised
    // after the first word, which is why `x -q --json` leaves only `x` in the text, and `--` is
    // needed to begin with a dash. The date `2024-02-30` does not exist but passes, since the
    // parser stores dates as text.
    expect_accepted({
        {{"work", "add", "ABC-1", "30", "fixed", "the", "login", "form"},
         on(Commands::Work{{WorkCommands::Add{{"ABC-1", 30, {"fixed", "the", "login", "form"}, false}}}})},
        {{"work", "add", "ABC-1", "0", "x"}, on(Commands::Work{{WorkCommands::Add{{"ABC-1", 0, {"x"}, false}}}})},
        {{"work", "add", "ABC-1", "30", ""}, on(Commands::Work{{WorkCommands::Add{{"ABC-1", 30, {""}, false}}}})},
        {{"work", "add", "ABC-1", "30", "--", "-x"},
         on(Commands::Work{{WorkCommands::Add{{"ABC-1", 30, {"-x"}, false}}}})},
        {{"work", "add", "ABC-1", "30", "x", "-q", "--json"},
         quiet(on(Commands::Work{{WorkCommands::Add{{"ABC-1", 30, {"x"}, true}}}}))},
        {{"work", "check"}, on(Commands::Work{{WorkCommands::Check{}}})},
        {{"work", "check", "--date", "2024-02-30"}, on(Commands::Work{{WorkCommands::Check{{"2024-02-30", false}}}})},
        {{"work", "list", "A"}, on(Commands::Work{{WorkCommands::List{{"A", false}}}})},
        {{"work", "delete", "A", "W"}, on(Commands::Work{{WorkCommands::Delete{{"A", "W", false, false}}}})},
        {{"work", "delete", "A", "W", "-y"}, on(Commands::Work{{WorkCommands::Delete{{"A", "W", true, false}}}})},
        {{"work", "delete", "A", "W", "--yes"}, on(Commands::Work{{WorkCommands::Delete{{"A", "W", true, false}}}})},
    });
    // A positional `-5` is read as an unknown option, so the message speaks of an unexpected
    // argument and not of a bad number. The same happens inside the description, even after a
    // first plain word. `-y` and `--yes` are one flag, so giving both is a repeat, reported under
    // the long name.
    expect_refused({
        {{"work", "-q"}, "'qorm work' requires a subcommand"},
        {{"work", "add", "ABC-1", "30"}, "<DESCRIPTION>..."},
        {{"work", "add", "ABC-1", "4294967296", "x"}, "invalid value '4294967296' for '<MINUTES>'"},
        {{"work", "add", "ABC-1", "ten", "x"}, "invalid value 'ten' for '<MINUTES>'"},
        {{"work", "add", "ABC-1", "-5", "x"}, "unexpected argument '-5' found"},
        {{"work", "add", "A", "30", "-5"}, "unexpected argument '-5' found"},
        {{"work", "add", "A", "30", "x", "-x"}, "unexpected argument '-x' found"},
        {{"work", "delete", "A", "W", "-y", "--yes"}, "the argument '--yes' cannot be used multiple times"},
        {{"work", "delete", "A"}, "<WORK_ID>"},
        {{"work", "list"}, "<ISSUE_ID>"},
        {{"work", "check", "--date"}, "a value is required for '--date <DATE>'"},
        {{"work", "check", "--json=1"}, "unexpected value '1' for '--json'"},
    });
}

TEST(CliUserOpenCompletions, Records) {
    // `--query=` stores an empty text and is not treated as missing, and `--top 0` is a valid
    // number. For `open`, the flag may come on either side of the issue.
    expect_accepted({
        {{"user", "list"}, on(Commands::User{{UserCommands::List{}}})},
        {{"user", "list", "--top", "0"}, on(Commands::User{{UserCommands::List{{.top = 0}}}})},
        {{"user", "list", "--query="}, on(Commands::User{{UserCommands::List{{.query = ""}}}})},
        {{"user", "show", "admin", "--json"}, on(Commands::User{{UserCommands::Show{{"admin", true}}}})},
        {{"user", "me", "--json", "-q"}, quiet(on(Commands::User{{UserCommands::Me{{true}}}}))},
        {{"open", "ABC-1"}, on(Commands::Open{{"ABC-1", false}})},
        {{"open", "--browser", "ABC-1"}, on(Commands::Open{{"ABC-1", true}})},
        {{"open", "ABC-1", "--browser"}, on(Commands::Open{{"ABC-1", true}})},
        {{"completions", "powershell"}, on(Commands::Completions{{g::Shell::Powershell}})},
        {{"completions", "zsh"}, on(Commands::Completions{{g::Shell::Zsh}})},
    });
    // Here `-q` is quiet and takes no value, so in `user list -q admin` the word `admin` is left
    // over and refused. This is the opposite of `list -q`, where the next word is the query. Shell
    // names must match exactly: neither `Bash` nor the short name `pwsh` is accepted.
    expect_refused({
        {{"user", "-q"}, "'qorm user' requires a subcommand"},
        {{"user", "list", "--top", "4294967296"}, "4294967296 is not in 0..=4294967295"},
        {{"user", "list", "-q", "admin"}, "unexpected argument 'admin' found"},
        {{"user", "show"}, "<LOGIN>"},
        {{"user", "show", "a", "b"}, "unexpected argument 'b' found"},
        {{"open"}, "<ISSUE_ID>"},
        {{"completions"}, "<SHELL>"},
        {{"completions", "Bash"}, "[possible values: bash, elvish, fish, powershell, zsh]"},
        {{"completions", "pwsh"}, "invalid value 'pwsh' for '<SHELL>'"},
    });
}

TEST(CliProject, Records) {
    using V = ProjectVcsCommands;
    // Wraps a repository command in its `vcs`, `project` and `Cli` layers, so the rows state only
    // the innermost record. The alternative is moved through, not copied.
    auto vcs = [](auto alternative) { return on(Commands::Project{{ProjectCommands::Vcs{{std::move(alternative)}}}}); };
    // Options are matched by name, so `--path o/r --server s` fills the same fields as the reverse
    // order. The branch spec is `std::nullopt` when not given. `--disabled` on `add` is a flag,
    // while `--enabled` on `update` needs `true` or `false` after it, which lets one option switch
    // a processor either way. An `update` with nothing to change is still accepted by the parser.
    expect_accepted({
        {{"project", "list"}, on(Commands::Project{{ProjectCommands::List{}}})},
        {{"project", "show", "ABC"}, on(Commands::Project{{ProjectCommands::Show{{"ABC", false}}}})},
        {{"project", "states", "ABC", "--json"}, on(Commands::Project{{ProjectCommands::States{{"ABC", true}}}})},
        {{"project", "vcs", "list", "ABC", "--enabled-only", "--json"}, vcs(V::List{{"ABC", true, true}})},
        {{"project", "vcs", "show", "ABC", "1-2"}, vcs(V::Show{{"ABC", "1-2", false}})},
        {{"project", "vcs", "add", "ABC", "--server", "https://git", "--path", "owner/repo"},
         vcs(V::Add{{"ABC", "https://git", "owner/repo", std::nullopt, false, false}})},
        {{"project", "vcs", "add", "ABC", "--path", "o/r", "--server", "s", "--branch-spec", "+:refs/heads/*",
          "--disabled"},
         vcs(V::Add{{"ABC", "s", "o/r", "+:refs/heads/*", true, false}})},
        {{"project", "vcs", "update", "ABC", "1-2", "--enabled", "false"},
         vcs(V::Update{{.short_name = "ABC", .id = "1-2", .enabled = false}})},
        {{"project", "vcs", "update", "ABC", "1-2", "--enabled=true", "--path", "p"},
         vcs(V::Update{{.short_name = "ABC", .id = "1-2", .enabled = true, .path = "p"}})},
        {{"project", "vcs", "update", "ABC", "1-2"}, vcs(V::Update{{.short_name = "ABC", .id = "1-2"}})},
        {{"project", "vcs", "delete", "ABC", "1-2"}, vcs(V::Delete{{"ABC", "1-2", false}})},
    });
    // The missing-subcommand message names the full path, `qorm project vcs`, and not just the
    // last word. `--enabled` accepts the two words `true` and `false` only, so `yes` is refused
    // and leaving the value out is an error. `vcs delete` has no `-y`, unlike the delete commands
    // for issues, articles and work items.
    expect_refused({
        {{"project", "-q"}, "'qorm project' requires a subcommand"},
        {{"project", "vcs", "-q"}, "'qorm project vcs' requires a subcommand"},
        {{"project", "list", "extra"}, "unexpected argument 'extra' found"},
        {{"project", "show"}, "<SHORT_NAME>"},
        {{"project", "states"}, "<SHORT_NAME>"},
        {{"project", "vcs", "show", "ABC"}, "<ID>"},
        {{"project", "vcs", "add", "ABC", "--path", "owner/repo"}, "--server <SERVER>"},
        {{"project", "vcs", "update", "ABC", "1-2", "--enabled"}, "a value is required for '--enabled <ENABLED>'"},
        {{"project", "vcs", "update", "ABC", "1-2", "--enabled", "yes"}, "[possible values: true, false]"},
        {{"project", "vcs", "delete", "ABC", "1-2", "-y"}, "unexpected argument '-y' found"},
        {{"project", "vcs", "list", "ABC", "--json", "--json"}, "cannot be used multiple times"},
    });
}

TEST(CliArticle, Records) {
    using A = ArticleCommands;
    // Lifts an article command to a full record in one step, in the same way as `on` combined with
    // a group.
    auto article = [](auto alternative) { return on(Commands::Article{{std::move(alternative)}}); };
    // Only `article list` claims `-q`, so the letter still means quiet before `article` and
    // between `article` and `list`. With `--quiet -q wiki` both are set, which proves that the
    // long name remains usable where the short one is taken. `--top` accepts 0, a leading plus and
    // 4294967295. The target of `--out` is compared as a path.
    expect_accepted({
        {{"article", "list", "-q", "wiki"}, article(A::List{{.query = "wiki"}})},
        {{"-q", "article", "list"}, quiet(article(A::List{}))},
        {{"article", "-q", "list"}, quiet(article(A::List{}))},
        {{"article", "list", "--quiet", "-q", "wiki"}, quiet(article(A::List{{.query = "wiki"}}))},
        {{"article", "list", "--top", "0"}, article(A::List{{.top = 0}})},
        {{"article", "list", "--top=+7"}, article(A::List{{.top = 7}})},
        {{"article", "list", "--top", "4294967295"}, article(A::List{{.top = 4294967295U}})},
        {{"article", "list", "--project", "P", "--query", "q"}, article(A::List{{.project = "P", .query = "q"}})},
        {{"article", "inspect", "KB-1", "--full"}, article(A::Inspect{{"KB-1", true, false}})},
        {{"article", "pull", "KB-1"}, article(A::Pull{{"KB-1", std::nullopt, false}})},
        {{"article", "pull", "KB-1", "--out", "notes/kb.md", "--overwrite"},
         article(A::Pull{{"KB-1", std::filesystem::path("notes/kb.md"), true}})},
        {{"article", "push", "kb.md", "--ignore-stale"}, article(A::Push{{"kb.md", true, false}})},
        {{"article", "create", "new.md", "--project", "P"}, article(A::Create{{.file = "new.md", .project = "P"}})},
        {{"article", "delete", "KB-1"}, article(A::Delete{{"KB-1", false}})},
        {{"article", "delete", "KB-1", "-y"}, article(A::Delete{{"KB-1", true}})},
        {{"article", "delete", "KB-1", "--yes"}, article(A::Delete{{"KB-1", true}})},
    });
    // With the equals sign, `--top=-1` is taken as the value and so reaches the range check;
    // written as two words it would be reported as missing. Empty paths are refused both as a
    // positional and after `--out`. A project that is not valid UTF-8 is refused, because it is
    // text and not a path.
    expect_refused({
        {{"article", "-v"}, "'qorm article' requires a subcommand"},
        {{"article", "list", "--top", "4294967296"}, "4294967296 is not in 0..=4294967295"},
        {{"article", "list", "--top=-1"}, "-1 is not in 0..=4294967295"},
        {{"article", "inspect"}, "<ARTICLE_ID>"},
        {{"article", "pull"}, "<ARTICLE_ID>"},
        {{"article", "delete"}, "<ARTICLE_ID>"},
        {{"article", "push"}, "<FILE>"},
        {{"article", "create"}, "<FILE>"},
        {{"article", "push", ""}, "a value is required for '<FILE>' but none was supplied"},
        {{"article", "pull", "X", "--out", ""}, "a value is required for '--out <OUT>' but none was supplied"},
        {{"article", "pull", "X", "--json"}, "unexpected argument '--json' found"},
        {{"article", "delete", "X", "--json"}, "unexpected argument '--json' found"},
        {{"article", "delete", "X", "-y", "--yes"}, "the argument '--yes' cannot be used multiple times"},
        {{"article", "inspect", "A", "B"}, "unexpected argument 'B' found"},
        {{"article", "list", "--summary", "x"}, "unexpected argument '--summary' found"},
        {{"article", "list", "--project", "\xff"}, "invalid UTF-8"},
    });

    // Paths keep the bytes typed, whether or not they are UTF-8.
    auto outcome = run({"article", "push", "r\xe9sum\xe9.md"});
    // Has to be a fatal check: the `std::get` calls that follow would throw if the words had been
    // refused.
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome));
    // Unwraps one variant per level, first the top-level command and then the article command. The
    // reference points into `outcome`, which stays alive until the end of the test.
    const auto& push = std::get<A::Push>(std::get<Commands::Article>(std::get<Cli>(outcome).command.value).command.value);
    // `native()` gives the stored characters without conversion. A byte `\xe9` followed by `s` is
    // not valid UTF-8, so any re-encoding or replacement on the way would show up here.
    EXPECT_EQ(push.args.file.native(), "r\xe9sum\xe9.md");
}

TEST(CliVersion, Records) {
    // `--dry-run` with `update` sets two fields, the global one and the command's own, wherever it
    // is typed: before `version`, between the two words or after `update`. `check` has no such
    // field, so there only the global one is set. Code that reads either field for `update`
    // therefore sees the same answer. The train may be left out, and is then expected at the
    // record's default.
    expect_accepted({
        {{"version"}, on(Commands::Version{})},
        {{"version", "show"}, on(version(VersionCommands::Show{}))},
        {{"version", "check"}, on(version(VersionCommands::Check{}))},
        {{"version", "check", "--train", "latest", "--url", "X"}, on(version(VersionCommands::Check{{"X", Train::Latest}}))},
        {{"version", "update", "--train=release"}, on(version(VersionCommands::Update{{.train = Train::Release}}))},
        {{"version", "update", "--force", "--dry-run"},
         dry(on(version(VersionCommands::Update{{.dry_run = true, .force = true}})))},
        {{"version", "update", "--dry-run"}, dry(on(version(VersionCommands::Update{{.dry_run = true}})))},
        {{"--dry-run", "version", "update"}, dry(on(version(VersionCommands::Update{{.dry_run = true}})))},
        {{"version", "--dry-run", "update"}, dry(on(version(VersionCommands::Update{{.dry_run = true}})))},
        {{"version", "update"}, on(version(VersionCommands::Update{}))},
        {{"version", "check", "--dry-run"}, dry(on(version(VersionCommands::Check{})))},
    });
    // `--train`, `--url` and `--force` belong to single subcommands, so `version --train latest`
    // fails although `version check --train latest` works. Filling two fields does not make
    // `--dry-run` repeatable: a second one after `update` is still refused.
    expect_refused({
        {{"version", "check", "--train", "Latest"}, "invalid value 'Latest' for '--train <TRAIN>'"},
        {{"version", "check", "--train", "nightly"}, "[possible values: release, latest]"},
        {{"version", "--train", "latest"}, "unexpected argument '--train' found"},
        {{"version", "--url", "X"}, "unexpected argument '--url' found"},
        {{"version", "show", "--force"}, "unexpected argument '--force' found"},
        {{"version", "check", "--force"}, "unexpected argument '--force' found"},
        {{"version", "check", "--url"}, "a value is required for '--url <URL>'"},
        {{"version", "update", "--dry-run", "--dry-run"}, "the argument '--dry-run' cannot be used multiple times"},
        {{"version", "bogus"}, "unrecognized subcommand 'bogus'"},
    });
}

TEST(CliMcp, Records) {
    // The limits are stored as text, so `512` and `50` are expected as strings and are not read as
    // numbers here. `--trusted-proxies` likewise stays one string with its comma, not a list. In
    // the row with `A` and `B`, the skipped public URL is `std::nullopt`, whereas
    // `--public-base-url=` gives an empty string, so leaving it out and giving nothing can be told
    // apart.
    expect_accepted({
        {{"mcp", "serve"}, on(Commands::Mcp{{McpCommands::Serve{}}})},
        {{"mcp", "serve", "--bind-addr", "A", "--database-url=B"},
         on(Commands::Mcp{{McpCommands::Serve{{"A", std::nullopt, "B"}}}})},
        {{"mcp", "serve", "--public-base-url="}, on(Commands::Mcp{{McpCommands::Serve{{.public_base_url = ""}}}})},
        {{"mcp", "serve", "--max-body-memory", "512"},
         on(Commands::Mcp{{McpCommands::Serve{{.max_body_memory = "512"}}}})},
        {{"mcp", "serve", "--registrations-per-address", "5", "--registrations-per-hour=50"},
         on(Commands::Mcp{{McpCommands::Serve{{.registrations_per_address = "5", .registrations_per_hour = "50"}}}})},
        {{"mcp", "serve", "--mcp-calls-per-account", "8", "--mcp-streams-per-account=4"},
         on(Commands::Mcp{{McpCommands::Serve{{.mcp_calls_per_account = "8", .mcp_streams_per_account = "4"}}}})},
        {{"mcp", "serve", "--trusted-proxies", "10.0.0.0/8,::1"},
         on(Commands::Mcp{{McpCommands::Serve{{.trusted_proxies = "10.0.0.0/8,::1"}}}})},
        {{"mcp", "stdio", "--base-url", "X"}, on(Commands::Mcp{{McpCommands::Stdio{{"X"}}}})},
        {{"mcp", "serve", "-v"}, verbose(on(Commands::Mcp{{McpCommands::Serve{}}}), 1)},
    });
    // `serve` and `stdio` do not share their own options: `--bind-addr` is unknown to one and
    // `--base-url` to the other. These options hold a single value, so a second `--bind-addr` is
    // an error and does not replace the first.
    expect_refused({
        {{"mcp", "-q"}, "'qorm mcp' requires a subcommand"},
        {{"mcp", "stdio", "--bind-addr", "X"}, "unexpected argument '--bind-addr' found"},
        {{"mcp", "serve", "--base-url", "X"}, "unexpected argument '--base-url' found"},
        {{"mcp", "serve", "x"}, "unexpected argument 'x' found"},
        {{"mcp", "serve", "--bind-addr"}, "a value is required for '--bind-addr <BIND_ADDR>'"},
        {{"mcp", "serve", "--max-body-memory"}, "a value is required for '--max-body-memory <MAX_BODY_MEMORY>'"},
        {{"mcp", "serve", "--bind-addr", "a", "--bind-addr", "b"}, "cannot be used multiple times"},
    });
}

TEST(CliIssue, CreateUpdateDeleteComment) {
    using I = IssueCommands;
    // A lone `-` is accepted as a file name although it begins with a dash, but a comment that
    // begins with `-1` needs `--` first. A comment with neither text nor file still parses, as
    // does an `update` without changes, so such cases are left to the code that runs the command.
    // An empty `--project` counts as given. In the dry-run row the flag is stored globally, next
    // to the command's own confirmation.
    expect_accepted({
        {{"issue", "comment", "ABC-1", "looks", "good"}, on(issue(I::Comment{{"ABC-1", {"looks", "good"}}}))},
        {{"issue", "comment", "ABC-1", "--comment-file", "-"}, on(issue(I::Comment{{"ABC-1", {}, "-"}}))},
        {{"issue", "comment", "ABC-1"}, on(issue(I::Comment{{"ABC-1"}}))},
        {{"issue", "comment", "ABC-1", "--", "-1", "is", "wrong"},
         on(issue(I::Comment{{"ABC-1", {"-1", "is", "wrong"}}}))},
        {{"issue", "create", "--project", "P", "--summary", "S", "--description-file", "-"},
         on(issue(I::Create{{.project = "P", .summary = "S", .description_file = "-"}}))},
        {{"issue", "create", "--project", "", "--summary", "S", "--type", "Bug"},
         on(issue(I::Create{{.project = "", .summary = "S", .issue_type = "Bug"}}))},
        {{"issue", "update", "ABC-1"}, on(issue(I::Update{{.issue_id = "ABC-1"}}))},
        {{"issue", "update", "ABC-1", "--state", "In Progress", "--assignee", "me"},
         on(issue(I::Update{{.issue_id = "ABC-1", .state = "In Progress", .assignee = "me"}}))},
        {{"issue", "delete", "ABC-1", "-y"}, on(issue(I::Delete{{"ABC-1", true}}))},
        {{"issue", "delete", "ABC-1", "--yes"}, on(issue(I::Delete{{"ABC-1", true}}))},
        {{"issue", "delete", "ABC-1", "--dry-run", "-y"}, dry(on(issue(I::Delete{{"ABC-1", true}})))},
    });
    // Comment words and `--comment-file` exclude each other in either order, even though one is a
    // positional and the other an option. The same holds for `--description` and
    // `--description-file`. Without `--`, the word `-1` is taken for an option and refused.
    expect_refused({
        {{"issue", "comment", "ABC-1", "hi", "--comment-file", "note.md"}, "cannot be used with"},
        {{"issue", "comment", "ABC-1", "--comment-file", "note.md", "hi"}, "cannot be used with"},
        {{"issue", "comment", "ABC-1", "-1", "is", "wrong"}, "unexpected argument '-1' found"},
        {{"issue", "create", "--project", "P", "--summary", "S", "--description", "D", "--description-file", "d.md"},
         "'--description <DESCRIPTION>' cannot be used with '--description-file <DESCRIPTION_FILE>'"},
        {{"issue", "create", "--summary", "S"}, "--project <PROJECT>"},
        {{"issue", "create", "--project", "P", "--summary", "S", "--summary", "T"}, "cannot be used multiple times"},
        {{"issue", "help"}, "unrecognized subcommand 'help'"},
        {{"issue", "delete"}, "<ISSUE_ID>"},
        {{"issue", "delete", "A", "--json"}, "unexpected argument '--json' found"},
    });
}

TEST(CliIssue, InspectHistorySprintTagAttachment) {
    using I = IssueCommands;
    // Repeating `--category` appends to the list in the order typed, while `A,B` stays one entry
    // because commas are not split. `--limit` reaches 18446744073709551615, the largest unsigned
    // 64-bit value, unlike the 32-bit `--top`. Dates are again unchecked: month 13 and `soon`
    // pass. `sprint set` collects several issue ids until an option begins. A tag is a single word
    // to the parser, so `Needs Review` must arrive as one argument.
    expect_accepted({
        {{"issue", "inspect", "ABC-1", "--json"}, on(issue(I::Inspect{{"ABC-1", true}}))},
        {{"issue", "history", "ABC-1"}, on(issue(I::History{{.issue_id = "ABC-1"}}))},
        {{"issue", "history", "ABC-1", "--category", "CommentsCategory", "--category", "TagsCategory"},
         on(issue(I::History{{.issue_id = "ABC-1", .categories = {"CommentsCategory", "TagsCategory"}}}))},
        {{"issue", "history", "ABC-1", "--category", "A,B"}, on(issue(I::History{{.issue_id = "ABC-1", .categories = {"A,B"}}}))},
        {{"issue", "history", "ABC-1", "--limit", "0"}, on(issue(I::History{{.issue_id = "ABC-1", .limit = 0}}))},
        {{"issue", "history", "ABC-1", "--limit", "18446744073709551615"},
         on(issue(I::History{{.issue_id = "ABC-1", .limit = 18446744073709551615ULL}}))},
        {{"issue", "history", "ABC-1", "--since", "2024-13-01", "--until", "soon"},
         on(issue(I::History{{.issue_id = "ABC-1", .since = "2024-13-01", .until = "soon"}}))},
        {{"issue", "sprint", "show", "ABC-1"}, on(issue(I::Sprint{{IssueSprintCommands::Show{{"ABC-1", false}}}}))},
        {{"issue", "sprint", "set", "ABC-1", "ABC-12", "--board", "Main"},
         on(issue(I::Sprint{{IssueSprintCommands::Set{{{"ABC-1", "ABC-12"}, "Main", std::nullopt, false}}}}))},
        {{"issue", "tag", "add", "ABC-1", "Needs Review"},
         on(issue(I::Tag{{IssueTagCommands::Add{{"ABC-1", "Needs Review", false}}}}))},
        {{"issue", "tag", "remove", "ABC-1", "wip", "--json"},
         on(issue(I::Tag{{IssueTagCommands::Remove{{"ABC-1", "wip", true}}}}))},
        {{"issue", "attachment", "list", "ABC-1"},
         on(issue(I::Attachment{{IssueAttachmentCommands::List{{"ABC-1", false}}}}))},
        {{"issue", "attachment", "add", "ABC-1", "shot.png"},
         on(issue(I::Attachment{{IssueAttachmentCommands::Add{{"ABC-1", "shot.png"}}}}))},
        {{"issue", "attachment", "get", "ABC-1", "report.pdf"},
         on(issue(I::Attachment{{IssueAttachmentCommands::Get{{"ABC-1", "report.pdf", std::nullopt}}}}))},
        {{"issue", "attachment", "get", "ABC-1", "report.pdf", "--output", "out/"},
         on(issue(I::Attachment{{IssueAttachmentCommands::Get{{"ABC-1", "report.pdf", std::filesystem::path("out/")}}}}))},
        {{"issue", "attachment", "remove", "ABC-1", "7-1"},
         on(issue(I::Attachment{{IssueAttachmentCommands::Remove{{"ABC-1", "7-1"}}}}))},
    });
    // The two negative limits fail for different reasons: `--limit -5` has no value because of the
    // dash, and `--limit=-5` has one that is not a valid number. One more than the 64-bit maximum
    // gives the overflow text and not the range text used for 32-bit options. An unquoted two-word
    // tag leaves `Review` over, since `tag add` takes exactly one.
    expect_refused({
        {{"issue", "history", "ABC-1", "--limit", "-5"}, "a value is required for '--limit <LIMIT>'"},
        {{"issue", "history", "ABC-1", "--limit=-5"}, "invalid value '-5' for '--limit <LIMIT>'"},
        {{"issue", "history", "ABC-1", "--limit", "ten"}, "invalid value 'ten' for '--limit <LIMIT>'"},
        {{"issue", "history", "ABC-1", "--limit", "18446744073709551616"}, "number too large to fit in target type"},
        {{"issue", "history", "ABC-1", "--since", "a", "--since", "b"}, "cannot be used multiple times"},
        {{"issue", "sprint", "set", "--board", "Main"}, "<ISSUE_IDS>..."},
        {{"issue", "tag", "add", "ABC-1", "Needs", "Review"}, "unexpected argument 'Review' found"},
        {{"issue", "tag", "add", "ABC-1"}, "<TAG>"},
        {{"issue", "attachment", "add", "ABC-1"}, "<FILE>"},
        {{"issue", "attachment", "get", "ABC-1"}, "<NAME>"},
        {{"issue", "attachment", "remove", "ABC-1"}, "<ATTACHMENT_ID>"},
        {{"issue", "attachment", "remove", "ABC-1", "--json"}, "unexpected argument '--json' found"},
        {{"issue", "attachment", "fetch"}, "unrecognized subcommand 'fetch'"},
        {{"issue", "sprint", "-q"}, "'qorm issue sprint' requires a subcommand"},
    });
}

TEST(CliIssue, ApplyFieldsStateEstimationSyncSchedule) {
    using I = IssueCommands;
    // One expected record serves three rows, which differ only in where `-c` stands. Ids on both
    // sides of the option must end up in the same list, in the order typed.
    const auto apply = on(issue(I::Apply{{{"ABC-1", "ABC-12"}, "tag wip"}}));
    // `set-field` and `set-state` keep the words of a value separate, so `In Progress` without
    // quotes becomes `{"In", "Progress"}`. `get-field` takes the field name as one word, and so
    // does `set-field` before its value. An estimation of 0 is valid. `daily-sync` and `schedule`
    // accept an issue with only some of their options, or with none in the case of `daily-sync`.
    expect_accepted({
        {{"issue", "apply", "ABC-1", "ABC-12", "-c", "tag wip"}, apply},
        {{"issue", "apply", "-c", "tag wip", "ABC-1", "ABC-12"}, apply},
        {{"issue", "apply", "ABC-1", "--command=tag wip", "ABC-12"}, apply},
        {{"issue", "get-field", "ABC-1", "AI Agent"}, on(issue(I::GetField{{"ABC-1", "AI Agent", false}}))},
        {{"issue", "set-field", "ABC-1", "Priority", "Critical"},
         on(issue(I::SetField{{"ABC-1", "Priority", {"Critical"}, false}}))},
        {{"issue", "set-field", "ABC-1", "AI Agent", "Needs", "Review"},
         on(issue(I::SetField{{"ABC-1", "AI Agent", {"Needs", "Review"}, false}}))},
        {{"issue", "set-state", "ABC-1", "In", "Progress"}, on(issue(I::SetState{{"ABC-1", {"In", "Progress"}, false}}))},
        {{"issue", "set-estimation", "ABC-1", "90"}, on(issue(I::SetEstimation{{"ABC-1", 90, false}}))},
        {{"issue", "set-estimation", "ABC-1", "0"}, on(issue(I::SetEstimation{{"ABC-1", 0, false}}))},
        {{"issue", "daily-sync", "ABC-1"}, on(issue(I::DailySync{{"ABC-1"}}))},
        {{"issue", "daily-sync", "ABC-1", "--minutes", "30", "--work", "Fixed"},
         on(issue(I::DailySync{{.issue_id = "ABC-1", .minutes = 30, .work = "Fixed"}}))},
        {{"issue", "schedule", "ABC-1", "--due-date", "2024-05-01"},
         on(issue(I::Schedule{{.issue_id = "ABC-1", .due_date = "2024-05-01"}}))},
        {{"issue", "schedule", "ABC-1", "--start-field", "Start", "--start-date", "2024-05-01"},
         on(issue(I::Schedule{{.issue_id = "ABC-1", .start_date = "2024-05-01", .start_field = "Start"}}))},
    });
    // In `apply ABC-1 tag wip` the extra words count as further issue ids, so what is missing is
    // `--command`, not an id. Minutes are whole numbers: `1.5` is invalid, and 4294967296 is one
    // past the allowed range. `--minutes=-5` reaches the range check because the equals sign ties
    // the value to the option.
    expect_refused({
        {{"issue", "apply", "ABC-1", "tag", "wip"}, "--command <COMMAND>"},
        {{"issue", "apply", "-c", "x"}, "<ISSUE_IDS>..."},
        {{"issue", "get-field", "ABC-1"}, "<FIELD>"},
        {{"issue", "get-field", "ABC-1", "F", "extra"}, "unexpected argument 'extra' found"},
        {{"issue", "set-field", "ABC-1", "F"}, "<VALUE>..."},
        {{"issue", "set-state", "ABC-1"}, "<STATE>..."},
        {{"issue", "set-estimation", "ABC-1"}, "<MINUTES>"},
        {{"issue", "set-estimation", "ABC-1", "1.5"}, "invalid value '1.5' for '<MINUTES>'"},
        {{"issue", "set-estimation", "ABC-1", "4294967296"}, "is not in 0..=4294967295"},
        {{"issue", "set-estimation", "ABC-1", "two"}, "invalid value 'two'"},
        {{"issue", "set-estimation", "ABC-1", "5", "6"}, "unexpected argument '6' found"},
        {{"issue", "daily-sync", "ABC-1", "extra"}, "unexpected argument 'extra' found"},
        {{"issue", "daily-sync", "ABC-1", "--minutes=-5"}, "-5 is not in 0..=4294967295"},
        {{"issue", "daily-sync", "ABC-1", "--json"}, "unexpected argument '--json' found"},
        {{"issue", "schedule", "ABC-1", "extra"}, "unexpected argument 'extra' found"},
    });
}

TEST(CliIssue, LinkUnlinkTimeline) {
    using I = IssueCommands;
    // The type sits between the two issues in the record, although it is an option on the command
    // line. The first row gives no `--type` and must still yield `relates`, so that is the
    // default.
    const auto link = on(issue(I::Link{{"ABC-123", "relates", "PROJ-123", false}}));
    // Only the ids are set. The other fields keep the struct's defaults, which must agree with
    // those the grammar fills in, or the rows using `one` fail.
    IssueTimelineArgs one;
    one.issue_ids = {"ABC-1"};
    // `gantt` must give the same record as `timeline`, with no trace of which name was typed. Ids
    // may continue after an option, so `A B --json C` collects three. Neither ids nor a query are
    // required by the parser. `--minutes-per-day` is signed and unchecked: 0 and -60 both pass,
    // the latter joined with `=`. As with `list`, `-q` is quiet before `issue` but the query after
    // `timeline`.
    expect_accepted({
        {{"issue", "link", "ABC-123", "PROJ-123"}, link},
        {{"issue", "link", "--type", "relates", "ABC-123", "PROJ-123"}, link},
        {{"issue", "link", "ABC-123", "--type=relates", "PROJ-123"}, link},
        {{"issue", "unlink", "ABC-123", "PROJ-123", "--type", "subtask of", "--json"},
         on(issue(I::Unlink{{"ABC-123", "subtask of", "PROJ-123", true}}))},
        {{"issue", "timeline", "ABC-1"}, on(issue(I::Timeline{one}))},
        {{"issue", "gantt", "ABC-1"}, on(issue(I::Timeline{one}))},
        {{"issue", "timeline", "-q", "project: ABC"}, on(issue(I::Timeline{{.query = "project: ABC"}}))},
        {{"issue", "timeline"}, on(issue(I::Timeline{}))},
        {{"issue", "timeline", "A", "B", "--json", "C"}, on(issue(I::Timeline{{.issue_ids = {"A", "B", "C"}, .json = true}}))},
        {{"issue", "timeline", "--minutes-per-day", "420"}, on(issue(I::Timeline{{.minutes_per_day = 420}}))},
        {{"issue", "timeline", "--minutes-per-day=0"}, on(issue(I::Timeline{{.minutes_per_day = 0}}))},
        {{"issue", "timeline", "--minutes-per-day=-60"}, on(issue(I::Timeline{{.minutes_per_day = -60}}))},
        {{"issue", "timeline", "--due-field", "Deadline", "--dependency-link", "blocks"},
         on(issue(I::Timeline{{.due_field = "Deadline", .dependency_link = "blocks"}}))},
        {{"-q", "issue", "timeline", "ABC-1"}, quiet(on(issue(I::Timeline{one})))},
    });
    // Ids and a query exclude each other, and the message writes the ids as `[ISSUE_IDS]...`, in
    // square brackets because they are optional. The alias claims `-q` just as `timeline` does, so
    // `gantt -q` asks for a value and does not turn on quiet.
    expect_refused({
        {{"issue", "link", "ABC-123"}, "<TARGET_ID>"},
        {{"issue", "link", "A", "B", "C"}, "unexpected argument 'C' found"},
        {{"issue", "timeline", "A", "--query", "x"}, "'[ISSUE_IDS]...' cannot be used with '--query <QUERY>'"},
        {{"issue", "timeline", "--minutes-per-day", "7.5"}, "invalid value '7.5'"},
        {{"issue", "timeline", "--minutes-per-day", "abc"}, "invalid value 'abc'"},
        {{"issue", "gantt", "-q"}, "a value is required for '--query <QUERY>'"},
    });
}

// Calls the readers on hand-made matches that the parser would not produce, to pin the text of the
// errors they throw.
TEST(CliReaders, FailuresUseTheReaderTexts) {
    // Starts with no values at all, so reading the global options has to fail on a missing one.
    g::Matches root;
    try {
        (void)Cli::from_arg_matches(root);
        // Reached only if nothing was thrown. `FAIL()` records the failure and returns from the
        // test, so the second half does not run.
        FAIL();
    } catch (const g::ReadError& e) {
        // The message names `quiet`, so the text depends on which missing argument the reader
        // reports first. Changing the order of the reads can change it.
        EXPECT_STREQ(e.what(), "the following required argument was not provided: quiet");
    }
    // Reuses the same object for the second case, now with a subcommand name that the grammar does
    // not have.
    root.subcommand_name = "bogus";
    // Gives the name an empty set of matches, owned by `root`, so the reader has a child to go
    // with it and the unknown name is what it reports.
    root.subcommand = std::make_unique<g::Matches>();
    try {
        (void)Commands::from_arg_matches(root);
        FAIL();
    } catch (const g::ReadError& e) {
        EXPECT_STREQ(e.what(), "the subcommand 'bogus' wasn't recognized");
    }
}
