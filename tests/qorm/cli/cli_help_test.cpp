/*
 * Runs argument lists through `parse` and compares the help, version and error text that comes
 * back as a `g::Exit`. `exit_of` supplies the program name, an environment lookup and a fixed
 * banner, and the tests then check stream, status and plain text. Three texts are pinned in full,
 * while other help pages are checked by fragments. One test walks the command tree itself, so its
 * help checks also reach commands that no other test here names.
 */
#include "qorm/cli/cli.hpp"
#include "qorm/cli/grammar/help.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace qorm::cli;
namespace g = qorm::cli::grammar;

namespace {

// The banner is handed to `parse` as an argument, so the version text expected below does not
// depend on how or when the test binary was built.
constexpr const char* kBanner = "0.1.0 (0123456789ab, built 2024-01-02T03:04:05Z)";

// Reports every variable as unset, whatever the machine running the tests has exported. That is
// why the pinned help shows `[env: BRANKEL_CONFIG=]` with nothing after the equals sign.
sys::Env no_env() {
    return [](std::string_view) { return std::optional<std::string>{}; };
}

// Callers leave out the program name, because it is inserted here as the first word. The words
// must end in help, version or an error; if they parse into a command, the test is marked as
// failed.
g::Exit exit_of(std::vector<std::string> words, const sys::Env& env = no_env()) {
    words.insert(words.begin(), "qorm");
    auto outcome = parse(words, env, kBanner);
    if (auto* exit = std::get_if<g::Exit>(&outcome)) {
        return std::move(*exit);
    }
    // The failure is not fatal, so a default `g::Exit` still goes back to the caller, and its own
    // checks may add further failures after this one.
    ADD_FAILURE() << "parsed instead of ending";
    return {};
}

// Must match byte for byte, including column padding and the final newline. A new command or a
// longer option name can shift the description column, so one small grammar change may touch many
// lines here.
const std::string kRootHelp = R"(Command-line interface for YouTrack

Usage: qorm [OPTIONS] <COMMAND>

Commands:
  auth         Authenticate against a YouTrack instance
  list         List issues with optional filters
  board        Manage agile boards
  sprint       Manage sprints
  issue        Inspect and modify issues
  config       Manage CLI configuration
  work         Manage work items
  user         Look up YouTrack users
  project      Inspect YouTrack projects
  article      Manage YouTrack Knowledge Base articles (pull / edit / push as Markdown)
  open         Print (or open in a browser) the YouTrack URL for an issue
  search       Free-text issue search (shorthand for `list --query`)
  completions  Print shell completions for the given shell
  version      Show version, check for updates, or replace the running binary
  mcp          Run the pellox server (web service or stdio transport)

Options:
      --config <CONFIG>      Path to a single config file (bypasses the instance store; mostly for tests) [env: BRANKEL_CONFIG=]
      --instance <INSTANCE>  Instance name to use, overriding the default for this command only [env: BRANKEL_INSTANCE=]
  -q, --quiet                Suppress non-error output (mutations still print errors)
      --dry-run              Show what a mutation would do without actually sending it
  -v, --verbose...           Verbosity: -v = info, -vv = debug, -vvv = trace. `QORM_LOG` overrides this.
  -h, --help                 Print help
  -V, --version              Print version
)";

// Unlike the root page, this one has no `-V, --version` row, since that option exists on the root
// alone. An alias shares its command's row, as in `timeline, gantt`, so the list has nineteen rows
// for nineteen subcommands.
const std::string kIssueHelp = R"(Inspect and modify issues

Usage: qorm issue [OPTIONS] <COMMAND>

Commands:
  create           Create a new issue
  update           Update an issue's top-level fields and custom fields
  delete           Delete an issue
  comment          Add a comment to an issue
  inspect          Inspect an issue (fields, comments, work items, sprints, links)
  history          Read an issue's activity stream (project moves, field changes, comments, ...)
  sprint           Show or update sprint membership for an issue
  tag              Add or remove a tag on an issue
  link             Link or unlink an issue to another issue
  unlink           Remove a link from an issue
  attachment       Manage attachments on an issue
  apply            Apply a raw YouTrack command-language string to one or more issues
  get-field        Read a single custom field's current value
  set-field        Update an arbitrary enum custom field by name (mirrors set-state for non-State fields)
  set-state        Update the State custom field
  set-estimation   Update the Estimation custom field (minutes)
  daily-sync       Combined work / comment / state update in one call
  timeline, gantt  Compute a Gantt/timeline model for a set of issues (or a query)
  schedule         Set an issue's schedule dates (start / due date custom fields)

Options:
      --config <CONFIG>      Path to a single config file (bypasses the instance store; mostly for tests) [env: BRANKEL_CONFIG=]
      --instance <INSTANCE>  Instance name to use, overriding the default for this command only [env: BRANKEL_INSTANCE=]
  -q, --quiet                Suppress non-error output (mutations still print errors)
      --dry-run              Show what a mutation would do without actually sending it
  -v, --verbose...           Verbosity: -v = info, -vv = debug, -vvv = trace. `QORM_LOG` overrides this.
  -h, --help                 Print help
)";

// Pins the long layout: each option's text sits on its own indented line, options are parted by
// blank lines, and possible values are listed with their descriptions. The long paragraph about
// the trains stays on one line, so the text is not wrapped to a terminal width.
const std::string kVersionCheckLongHelp = R"(Query the Generic Package registry for whether a newer build is available.

A `qorm` binary tracks one of two release trains, baked in at build time:

  release  Tagged `v<semver>` releases. Pick this to run a service on published releases.
  latest   A moving build republished on every `main` push. Its version number only
           changes at release bumps, so builds are told apart by their checksum, not
           their semver.

`--train release` is the documented way to move to tagged releases; `--train` overrides
the baked train for a single invocation only.

On the release train this compares the running version against the highest published release. On the latest train it compares the published `latest` checksum against the running binary, because the version number alone cannot reveal a new `main` build.

Usage: qorm version check [OPTIONS]

Options:
      --url <URL>
          Override the package base URL baked at build time via `BRANKEL_UPDATE_URL`

      --train <TRAIN>
          Override which release train to check; defaults to the train this binary was built on

          Possible values:
          - release: Tagged `v<semver>` releases; updates to the highest published release
          - latest:  The moving `latest` build published on every `main` push

      --config <CONFIG>
          Path to a single config file (bypasses the instance store; mostly for tests)

          [env: BRANKEL_CONFIG=]

      --instance <INSTANCE>
          Instance name to use, overriding the default for this command only

          [env: BRANKEL_INSTANCE=]

  -q, --quiet
          Suppress non-error output (mutations still print errors)

      --dry-run
          Show what a mutation would do without actually sending it

  -v, --verbose...
          Verbosity: -v = info, -vv = debug, -vvv = trace. `QORM_LOG` overrides this.

  -h, --help
          Print help (see a summary with '-h')
)";

// Compares the text through `plain()`, so the expected strings need no styling.
void expect_exit(const g::Exit& exit, g::Stream stream, int status, const std::string& text) {
    EXPECT_EQ(exit.stream, stream);
    EXPECT_EQ(exit.status, status);
    EXPECT_EQ(exit.text.plain(), text);
}

}  // namespace

// Asking for help is a success on stdout with status 0. Giving no words prints the same page, but
// as a usage error on stderr with status 2.
TEST(CliHelp, RootHelpOnEveryRoute) {
    expect_exit(exit_of({"-h"}), g::Stream::Stdout, 0, kRootHelp);
    expect_exit(exit_of({"--help"}), g::Stream::Stdout, 0, kRootHelp);
    expect_exit(exit_of({}), g::Stream::Stderr, 2, kRootHelp);
}

TEST(CliHelp, IssueListsItsNineteenSubcommandsInOrder) {
    expect_exit(exit_of({"issue", "-h"}), g::Stream::Stdout, 0, kIssueHelp);
    expect_exit(exit_of({"issue"}), g::Stream::Stderr, 2, kIssueHelp);
}

// `--help` opens with the long description and `-h` with the one-line one, which has no closing
// full stop. The short page also folds the possible values into one bracketed list.
TEST(CliHelp, VersionCheckLongAndShortAbout) {
    expect_exit(exit_of({"version", "check", "--help"}), g::Stream::Stdout, 0, kVersionCheckLongHelp);
    const std::string short_help = exit_of({"version", "check", "-h"}).text.plain();
    EXPECT_TRUE(short_help.starts_with(
        "Query the Generic Package registry for whether a newer build is available\n\nUsage: qorm version check "
        "[OPTIONS]\n"))
        << short_help;
    EXPECT_NE(short_help.find("[possible values: release, latest]"), std::string::npos);

    const std::string update = exit_of({"version", "update", "--help"}).text.plain();
    EXPECT_TRUE(update.starts_with("Replace the running binary with the latest build on its train.\n\nA `qorm`"));
    EXPECT_NE(update.find("\n\nOn the release train this installs the highest published release and short-circuits "
                          "when it is not newer than the running binary. On the latest train it installs the current "
                          "`latest` build unconditionally.\n\nUsage: qorm version update [OPTIONS]\n"),
              std::string::npos)
        << update;
    // update's own --dry-run replaces the global one, with its own text.
    EXPECT_NE(update.find("      --dry-run\n          Print what would happen without downloading or replacing\n"),
              std::string::npos);
    // If the global `--dry-run` were still listed next to the command's own, its description would
    // turn up here.
    EXPECT_EQ(update.find("Show what a mutation would do"), std::string::npos);
}

TEST(CliHelp, VersionBannerOnlyOnTheRoot) {
    const std::string banner = std::string("qorm ") + kBanner + "\n";
    expect_exit(exit_of({"--version"}), g::Stream::Stdout, 0, banner);
    expect_exit(exit_of({"-V"}), g::Stream::Stdout, 0, banner);
    // Below the root, `-V` and `--version` are unknown arguments, so they end as errors with
    // status 2 instead of printing the banner.
    EXPECT_EQ(exit_of({"version", "-V"}).status, 2);
    EXPECT_EQ(exit_of({"list", "--version"}).status, 2);
}

// Visits the grammar tree rather than a fixed list, so a newly added command is checked without a
// new row, though the total at the end must then be raised.
TEST(CliHelp, EveryCommandHasBothHelpFlagsAndNoHelpSubcommand) {
    const g::Command root = qorm_command(no_env(), kBanner);
    int commands = 0;
    g::walk(root, [&](const g::CommandView& view) {
        ++commands;
        // The path starts with the program name, which `exit_of` adds again, so the first element
        // is skipped. For the root this leaves no words.
        std::vector<std::string> words(view.path.begin() + 1, view.path.end());
        for (const char* flag : {"-h", "--help"}) {
            auto with_flag = words;
            with_flag.push_back(flag);
            const g::Exit exit = exit_of(with_flag);
            EXPECT_EQ(exit.stream, g::Stream::Stdout) << view.display_path() << " " << flag;
            EXPECT_EQ(exit.status, 0) << view.display_path() << " " << flag;
            // `--help` opens with the long description when there is one and otherwise falls back
            // to the short one; `-h` uses the short one in both cases.
            const std::string& about = std::string(flag) == "--help" && !view.command->long_about.empty()
                                           ? view.command->long_about
                                           : view.command->about;
            EXPECT_TRUE(exit.text.plain().starts_with(about)) << view.display_path() << " " << flag;
        }
        // Only commands with children are tried, because elsewhere `help` could be taken as an
        // ordinary positional value, as in `search help`.
        if (!view.command->subcommands.empty()) {
            auto with_help = words;
            with_help.push_back("help");
            EXPECT_EQ(exit_of(with_help).status, 2) << view.display_path();
        }
        // Every command that needs a subcommand shows its short help when bare.
        if (view.command->help_when_empty) {
            // The page must equal the short rendering of the same view. The flag decides this, not
            // the mere presence of children: bare `version` has subcommands yet parses as a
            // command.
            const g::Exit bare = exit_of(words);
            EXPECT_EQ(bare.stream, g::Stream::Stderr) << view.display_path();
            EXPECT_EQ(bare.status, 2);
            EXPECT_EQ(bare.text.plain(), g::render_help(view, false).plain());
        }
    });
    // One term for the root, 15 for its direct commands, and one for each group of subcommands, 83
    // in all. Aliases are not counted, so `timeline` and `gantt` add one.
    EXPECT_EQ(commands, 1 + 15 + 5 + 4 + 1 + 4 + 19 + 2 + 2 + 4 + 3 + 3 + 4 + 5 + 6 + 3 + 2);
}

TEST(CliHelp, ArgumentDetailsTheHelpShows) {
    const std::string list = exit_of({"list", "--help"}).text.plain();
    // `list` accepts `--all`, as the parse tests show, but its help leaves the option out.
    EXPECT_EQ(list.find("--all"), std::string::npos);
    EXPECT_NE(list.find("[default: project]\n\n          Possible values:\n          - project: Group rows by project "
                        "(extracted from the issue id prefix). Default\n          - none:    Preserve the server's "
                        "response order; no grouping\n"),
              std::string::npos)
        << list;
    // After `list`, -q is --query, so quiet is listed by its long name alone.
    EXPECT_NE(list.find("\n  -q, --query <QUERY>\n"), std::string::npos);
    EXPECT_NE(list.find("\n      --quiet\n"), std::string::npos);

    // Asking through the alias gives the page of the real command, which names the alias itself.
    // Defaults that contain a space are quoted, such as `"Start date"`, while single words such as
    // `Estimation` are not.
    const std::string timeline = exit_of({"issue", "gantt", "-h"}).text.plain();
    for (const char* shown : {"[aliases: gantt]", "[default: \"Start date\"]", "[default: Estimation]",
                              "[default: \"Due date\"]", "[default: Assignee]", "[default: \"depends on\"]",
                              "[default: \"parent for\"]", "[default: 480]"}) {
        EXPECT_NE(timeline.find(shown), std::string::npos) << shown << "\n" << timeline;
    }
    EXPECT_NE(exit_of({"issue", "history", "-h"}).text.plain().find("[default: 100]"), std::string::npos);
    EXPECT_NE(exit_of({"user", "list", "-h"}).text.plain().find("Maximum number of users to return [default: 50]"),
              std::string::npos);
    EXPECT_NE(exit_of({"completions", "-h"})
                  .text.plain()
                  .find("<SHELL>  Shell to generate completions for [possible values: bash, elvish, fish, "
                        "powershell, zsh]\n"),
              std::string::npos);
    EXPECT_NE(exit_of({"project", "vcs", "update", "-h"})
                  .text.plain()
                  .find("Toggle whether the processor is enabled [possible values: true, false]"),
              std::string::npos);
    // Required options are spelled out in the usage line ahead of the positional, while the
    // optional ones are covered by `[OPTIONS]`.
    EXPECT_NE(exit_of({"project", "vcs", "add", "-h"})
                  .text.plain()
                  .find("Usage: qorm project vcs add [OPTIONS] --server <SERVER> --path <PATH> <SHORT_NAME>\n"),
              std::string::npos);

    // Positionals without a text show only their names.
    const std::string inspect = exit_of({"article", "inspect", "-h"}).text.plain();
    EXPECT_NE(inspect.find("Arguments:\n  <ARTICLE_ID>\n\nOptions:"), std::string::npos) << inspect;

    // The environment's value, when set, is shown beside the variable's name.
    sys::Env env = [](std::string_view name) -> std::optional<std::string> {
        // Only this one variable is set, so the check fails if the help ignores the lookup passed
        // to `parse` or shows the name without its value.
        if (name == "BRANKEL_INSTANCE") {
            return "work";
        }
        return std::nullopt;
    };
    EXPECT_NE(exit_of({"-h"}, env).text.plain().find("[env: BRANKEL_INSTANCE=work]"), std::string::npos);
}
