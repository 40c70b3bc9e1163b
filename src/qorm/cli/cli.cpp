/*
 * Assembles the whole `qorm` command tree and turns an argument list into either a Cli or an exit
 * result. parse builds the tree with qorm_command, lets the grammar match the arguments against
 * it, then has Cli::from_arg_matches read the global options and call Commands::from_arg_matches,
 * which hands the nested matches to the chosen command's reader. So `qorm --dry-run auth use work`
 * becomes a Cli with dry_run true and the command Auth holding Use with the name "work". A new
 * command needs an entry in both the augmenting and the reading function.
 */
#include "qorm/cli/cli.hpp"

#include <cstdlib>
#include <utility>

#include "qorm/cli/grammar/matches.hpp"

namespace qorm::cli {

namespace g = grammar;

namespace {

// For commands that need a subcommand to do anything. The reference that augment returns may be to
// the local command, so it is dropped and the command itself is returned by value.
g::Command family(const char* name, const char* about, g::Command& (*augment)(g::Command&)) {
    g::Command command(name, about);
    command.require_subcommand();
    augment(command);
    return command;
}

// Leaves out the subcommand requirement, for commands that take their arguments directly and for
// `version`, whose subcommands are optional.
g::Command leaf(const char* name, const char* about, g::Command& (*augment)(g::Command&)) {
    g::Command command(name, about);
    augment(command);
    return command;
}

}  // namespace

g::Command& Commands::augment_subcommands(g::Command& root) {
    root.subcommand(family("auth", "Authenticate against a YouTrack instance", AuthCommands::augment_subcommands));
    root.subcommand(leaf("list", "List issues with optional filters", ListArgs::augment_args));
    root.subcommand(family("board", "Manage agile boards", BoardCommands::augment_subcommands));
    root.subcommand(family("sprint", "Manage sprints", SprintCommands::augment_subcommands));
    root.subcommand(family("issue", "Inspect and modify issues", IssueCommands::augment_subcommands));
    root.subcommand(family("config", "Manage CLI configuration", ConfigCommands::augment_subcommands));
    root.subcommand(family("work", "Manage work items", WorkCommands::augment_subcommands));
    root.subcommand(family("user", "Look up YouTrack users", UserCommands::augment_subcommands));
    root.subcommand(family("project", "Inspect YouTrack projects", ProjectCommands::augment_subcommands));
    root.subcommand(family("article", "Manage YouTrack Knowledge Base articles (pull / edit / push as Markdown)",
                           ArticleCommands::augment_subcommands));
    root.subcommand(
        leaf("open", "Print (or open in a browser) the YouTrack URL for an issue", OpenArgs::augment_args));
    root.subcommand(
        leaf("search", "Free-text issue search (shorthand for `list --query`)", SearchArgs::augment_args));
    root.subcommand(
        leaf("completions", "Print shell completions for the given shell", CompletionsArgs::augment_args));
    // `version` alone means `show`, so it neither requires a subcommand nor prints help when bare.
    root.subcommand(leaf("version", "Show version, check for updates, or replace the running binary",
                         VersionCommands::augment_subcommands));
    root.subcommand(
        family("mcp", "Run the pellox server (web service or stdio transport)", McpCommands::augment_subcommands));
    return root;
}

// Looks at the top-level name only, so `list` here is the issue list and does not clash with
// `article list`. m points at the nested matches, in which a family's reader repeats the same
// lookup one level down.
Commands Commands::from_arg_matches(const g::Matches& root) {
    const auto [name, m] = root.chosen_subcommand();
    if (name == "auth") {
        return {Auth{AuthCommands::from_arg_matches(*m)}};
    }
    if (name == "list") {
        return {List{ListArgs::from_arg_matches(*m)}};
    }
    if (name == "board") {
        return {Board{BoardCommands::from_arg_matches(*m)}};
    }
    if (name == "sprint") {
        return {Sprint{SprintCommands::from_arg_matches(*m)}};
    }
    if (name == "issue") {
        return {Issue{IssueCommands::from_arg_matches(*m)}};
    }
    if (name == "config") {
        return {Config{ConfigCommands::from_arg_matches(*m)}};
    }
    if (name == "work") {
        return {Work{WorkCommands::from_arg_matches(*m)}};
    }
    if (name == "user") {
        return {User{UserCommands::from_arg_matches(*m)}};
    }
    if (name == "project") {
        return {Project{ProjectCommands::from_arg_matches(*m)}};
    }
    if (name == "article") {
        return {Article{ArticleCommands::from_arg_matches(*m)}};
    }
    if (name == "open") {
        return {Open{OpenArgs::from_arg_matches(*m)}};
    }
    if (name == "search") {
        return {Search{SearchArgs::from_arg_matches(*m)}};
    }
    if (name == "completions") {
        return {Completions{CompletionsArgs::from_arg_matches(*m)}};
    }
    if (name == "version") {
        Version version;
        // A bare `version` has no subcommand to read, so `command` keeps its initial value; going
        // straight to from_arg_matches would look for a choice that the user did not make.
        if (VersionCommands::has_subcommand(m->subcommand_name)) {
            version.command = VersionCommands::from_arg_matches(*m);
        }
        return {std::move(version)};
    }
    if (name == "mcp") {
        return {Mcp{McpCommands::from_arg_matches(*m)}};
    }
    g::throw_unrecognized_subcommand(name);
}

// The five global options are read from the root matches alone, so one typed after a subcommand
// counts only if the parser has recorded it at the root.
Cli Cli::from_arg_matches(const g::Matches& root) {
    Cli cli;
    cli.config = root.optional_path("config");
    cli.instance = root.optional_text("instance");
    cli.quiet = root.flag("quiet");
    cli.dry_run = root.flag("dry_run");
    // The number of times the flag was given: `-vv` gives 2.
    cli.verbose = root.count("verbose");
    cli.command = Commands::from_arg_matches(root);
    return cli;
}

g::Command qorm_command(const sys::Env& env, std::string version_banner) {
    g::Command root("qorm", "Command-line interface for YouTrack");
    // The variable's name is written twice, once to label the option and once to look up its
    // value, and the two must match. The lookup happens while the tree is built, before any
    // argument is parsed.
    root.arg(g::option("config", "Path to a single config file (bypasses the instance store; mostly for tests)",
                       g::ValueType::Path)
                 .with_env("BRANKEL_CONFIG", env("BRANKEL_CONFIG"))
                 .make_global());
    root.arg(g::option("instance", "Instance name to use, overriding the default for this command only")
                 .with_env("BRANKEL_INSTANCE", env("BRANKEL_INSTANCE"))
                 .make_global());
    root.arg(g::flag("quiet", "Suppress non-error output (mutations still print errors)").with_short('q').make_global());
    root.arg(g::flag("dry_run", "Show what a mutation would do without actually sending it").make_global());
    root.arg(g::count("verbose", "Verbosity: -v = info, -vv = debug, -vvv = trace. `QORM_LOG` overrides this.")
                 .with_short('v')
                 .make_global());
    Commands::augment_subcommands(root);
    root.require_subcommand();
    root.version = std::move(version_banner);
    return root;
}

ParseOutcome parse(std::span<const std::string> argv, const sys::Env& env, std::string version_banner) {
    const g::Command root = qorm_command(env, std::move(version_banner));
    g::ParseResult result = g::parse(root, argv);
    // An Exit ends the call before any matches are read. It is moved out because it lives inside
    // the local result.
    if (auto* exit = std::get_if<g::Exit>(&result)) {
        return std::move(*exit);
    }
    // A ReadError becomes an exit result made with the same command tree; any other exception goes
    // on to the caller.
    try {
        return Cli::from_arg_matches(std::get<g::Matches>(result));
    } catch (const g::ReadError& error) {
        return g::read_failure(root, error.what());
    }
}

}  // namespace qorm::cli
