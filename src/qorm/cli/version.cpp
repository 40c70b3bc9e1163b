/*
 * Declares the show, check and update subcommands of the version command and reads their matches
 * into typed arguments. check and update share the url option, the train option and a long block
 * of help text, which are therefore defined once at the top. Nothing here queries a registry or
 * replaces a binary; the result only records what was asked for. The three subcommand names appear
 * in the grammar, in has_subcommand and in from_arg_matches, and have to be kept in step.
 */
#include "qorm/cli/version.hpp"

#include <string>

#include "qorm/cli/grammar/matches.hpp"
#include "qorm/cli/grammar/model.hpp"

namespace qorm::cli {

namespace g = grammar;

namespace {

// Lines 2 to 12 of both long texts.
constexpr const char* kTrainsText =
    "\n"
    "\n"
    "A `qorm` binary tracks one of two release trains, baked in at build time:\n"
    "\n"
    "  release  Tagged `v<semver>` releases. Pick this to run a service on published releases.\n"
    "  latest   A moving build republished on every `main` push. Its version number only\n"
    "           changes at release bumps, so builds are told apart by their checksum, not\n"
    "           their semver.\n"
    "\n"
    "`--train release` is the documented way to move to tagged releases; `--train` overrides\n"
    "the baked train for a single invocation only.\n"
    "\n";

constexpr const char* kUrlHelp = "Override the package base URL baked at build time via `BRANKEL_UPDATE_URL`";

// The caller passes the help text, since check and update word it differently, while the two
// admitted values stay the same. read_train relies on this list being complete.
g::Arg train(const char* help) {
    return g::option("train", help).with_values({
        {"release", "Tagged `v<semver>` releases; updates to the highest published release"},
        {"latest", "The moving `latest` build published on every `main` push"},
    });
}

// Returns nullopt when the option was not typed, so that the code running the command can fall
// back to the train baked into the binary.
std::optional<Train> read_train(const g::Matches& m) {
    auto name = m.optional_text("train");
    if (!name) {
        return std::nullopt;
    }
    // Every name but "latest" becomes Release. That is exact while train() admits just two names;
    // a third one would need its own case here, or it would silently be read as Release.
    return *name == "latest" ? Train::Latest : Train::Release;
}

}  // namespace

// The help calls show the default, but no default is set in this function, nor does it mark a
// subcommand as required.
g::Command& VersionCommands::augment_subcommands(g::Command& version) {
    version.subcommand(g::Command("show", "Print the version banner (default when no subcommand is given)"));
    // The long text is the short one, then kTrainsText, then a paragraph of its own. The explicit
    // std::string is needed because two C strings cannot be joined with +. kTrainsText begins and
    // ends with the line breaks that set it apart, so neither neighbour adds any.
    version.subcommand(
        g::Command("check", "Query the Generic Package registry for whether a newer build is available")
            .with_long_about(std::string("Query the Generic Package registry for whether a newer build is available.") +
                             kTrainsText +
                             "On the release train this compares the running version against the highest "
                             "published release. On the latest train it compares the published `latest` checksum "
                             "against the running binary, because the version number alone cannot reveal a new "
                             "`main` build.")
            .arg(g::option("url", kUrlHelp))
            .arg(train("Override which release train to check; defaults to the train this binary was built on")));
    // Built like the long text of check. dry_run and force are independent flags, and the grammar
    // here does not forbid typing both.
    version.subcommand(
        g::Command("update", "Replace the running binary with the latest build on its train")
            .with_long_about(std::string("Replace the running binary with the latest build on its train.") +
                             kTrainsText +
                             "On the release train this installs the highest published release and "
                             "short-circuits when it is not newer than the running binary. On the latest train it "
                             "installs the current `latest` build unconditionally.")
            .arg(g::option("url", kUrlHelp))
            .arg(train("Override which release train to pull from; defaults to the train this binary was built on"))
            .arg(g::flag("dry_run", "Print what would happen without downloading or replacing"))
            .arg(g::flag("force", "Download and replace even when the remote build is not newer than the running "
                                  "binary")));
    return version;
}

// An exact, case-sensitive match, so "Show" or an empty name gives false. A subcommand added to
// the grammar must be added here as well.
bool VersionCommands::has_subcommand(std::string_view name) {
    return name == "show" || name == "check" || name == "update";
}

// Maps a subcommand that was already chosen; it does not itself turn a missing one into show.
VersionCommands VersionCommands::from_arg_matches(const g::Matches& version) {
    const auto [name, m] = version.chosen_subcommand();
    if (name == "show") {
        return {Show{}};
    }
    if (name == "check") {
        return {Check{{m->optional_text("url"), read_train(*m)}}};
    }
    if (name == "update") {
        // dry_run and force are neighbouring bools filled by position. Swapped, they would still
        // compile, and a request for a dry run would become a forced update.
        return {Update{{m->optional_text("url"), read_train(*m), m->flag("dry_run"), m->flag("force")}}};
    }
    g::throw_unrecognized_subcommand(name);
}

}  // namespace qorm::cli
