/*
 * Declares the grammar of the project command and its nested `vcs` command, and maps a parse of
 * either to typed arguments. The nesting is the same on both sides: ProjectCommands hands the
 * `vcs` command to ProjectVcsCommands to be filled, and later hands it the matches below `vcs` to
 * be read. Names such as "short_name" are the only link between declaring and reading, so both
 * must use the same spelling. Nothing here contacts the tracker or checks that a project or
 * processor exists.
 */
#include "qorm/cli/project.hpp"

#include <utility>

#include "qorm/cli/grammar/matches.hpp"
#include "qorm/cli/grammar/model.hpp"

namespace qorm::cli {

namespace g = grammar;

namespace {

// Shared by show, update and delete, the three subcommands that address an existing processor.
constexpr const char* kIdHelp = "Server-side processor id (from `vcs list`)";
constexpr const char* kJsonConfirmation = "Emit JSON instead of a one-line confirmation";
constexpr const char* kJsonListing = "Emit JSON instead of a key-value listing";

// Builds a fresh argument on each call, so every subcommand that names a project declares it under
// the same key and as required. That is why the readers below can use text() for it instead of
// optional_text().
g::Arg short_name() {
    return g::positional("short_name").make_required();
}

}  // namespace

// Adds the subcommands in place and returns the same command for chaining.
g::Command& ProjectCommands::augment_subcommands(g::Command& project) {
    project.subcommand(g::Command("list", "List all projects (short name + id)")
                           .arg(g::flag("json", "Emit JSON instead of a table")));
    project.subcommand(g::Command("show", "Show project metadata by short name")
                           .arg(short_name())
                           .arg(g::flag("json", kJsonListing)));
    project.subcommand(g::Command("states", "List the valid State values for a project")
                           .arg(short_name())
                           .arg(g::flag("json", "Emit JSON instead of a list")));
    // A named local is needed because ProjectVcsCommands::augment_subcommands takes a non-const
    // reference, which a temporary could not bind to.
    g::Command vcs("vcs", "Manage the VCS integration processors configured on a project");
    // `vcs` does nothing by itself, so it is marked as needing one of its own subcommands.
    vcs.require_subcommand();
    ProjectVcsCommands::augment_subcommands(vcs);
    // The move comes last: anything added to `vcs` after it would not reach the project command.
    project.subcommand(std::move(vcs));
    return project;
}

g::Command& ProjectVcsCommands::augment_subcommands(g::Command& vcs) {
    vcs.subcommand(g::Command("list", "List VCS processors (id, server, path, enabled, type)")
                       .arg(short_name())
                       .arg(g::flag("enabled_only", "Hide disabled processors (default: show all)"))
                       .arg(g::flag("json", "Emit JSON instead of a table")));
    vcs.subcommand(g::Command("show", "Show every setting of one processor by id")
                       .arg(short_name())
                       .arg(g::positional("id", kIdHelp).make_required())
                       .arg(g::flag("json", kJsonListing)));
    // server and path are required, while branch_spec may be left out. The flag is worded
    // negatively so that leaving it out, which reads as false, gives an enabled processor.
    vcs.subcommand(g::Command("add", "Add a Gitea/Forgejo processor referencing an existing VCS server")
                       .arg(short_name())
                       .arg(g::option("server", "URL of an existing globally-configured VCS server").make_required())
                       .arg(g::option("path", "Repository path (e.g. owner/repo)").make_required())
                       .arg(g::option("branch_spec", "Branch specification (e.g. \"+:refs/heads/*\")"))
                       .arg(g::flag("disabled", "Create the processor disabled (default: enabled)"))
                       .arg(g::flag("json", kJsonConfirmation)));
    // None of the three settings is required, so a parse can succeed with an id and nothing to
    // change. enabled is an option with a Boolean value rather than a flag, since a flag could not
    // tell "turn it off" from "not mentioned".
    vcs.subcommand(g::Command("update", "Update a processor's enabled / path / branch spec")
                       .arg(short_name())
                       .arg(g::positional("id", kIdHelp).make_required())
                       .arg(g::option("enabled", "Toggle whether the processor is enabled", g::ValueType::Boolean))
                       .arg(g::option("path", "New repository path"))
                       .arg(g::option("branch_spec", "New branch specification"))
                       .arg(g::flag("json", kJsonConfirmation)));
    vcs.subcommand(g::Command("delete", "Delete a processor by id")
                       .arg(short_name())
                       .arg(g::positional("id", kIdHelp).make_required())
                       .arg(g::flag("json", kJsonConfirmation)));
    return vcs;
}

// Picks the alternative by the name of the chosen subcommand and fills its arguments by position,
// in the field order of the structs in the header.
ProjectCommands ProjectCommands::from_arg_matches(const g::Matches& project) {
    const auto [name, m] = project.chosen_subcommand();
    if (name == "list") {
        return {List{{m->flag("json")}}};
    }
    if (name == "show") {
        return {Show{{m->text("short_name"), m->flag("json")}}};
    }
    if (name == "states") {
        return {States{{m->text("short_name"), m->flag("json")}}};
    }
    if (name == "vcs") {
        // Goes one level down: `project vcs show` arrives here as "vcs", and m holds the matches
        // in which "show" is the next chosen subcommand.
        return {Vcs{ProjectVcsCommands::from_arg_matches(*m)}};
    }
    g::throw_unrecognized_subcommand(name);
}

// Reads the level below `vcs`, so it must be given those matches and not the ones of the project
// command; both levels have a "list" and a "show" with different arguments.
ProjectVcsCommands ProjectVcsCommands::from_arg_matches(const g::Matches& vcs) {
    const auto [name, m] = vcs.chosen_subcommand();
    if (name == "list") {
        return {List{{m->text("short_name"), m->flag("enabled_only"), m->flag("json")}}};
    }
    if (name == "show") {
        return {Show{{m->text("short_name"), m->text("id"), m->flag("json")}}};
    }
    if (name == "add") {
        // short_name, server and path are all strings, and disabled and json are both bools, so a
        // swap within either group would compile unnoticed.
        return {Add{{m->text("short_name"), m->text("server"), m->text("path"), m->optional_text("branch_spec"),
                     m->flag("disabled"), m->flag("json")}}};
    }
    if (name == "update") {
        // Absent settings stay nullopt. With only enabled typed as false, the result holds enabled
        // = false and no path or branch_spec, which is not the same as empty strings.
        return {Update{{m->text("short_name"), m->text("id"), m->optional_bool("enabled"), m->optional_text("path"),
                        m->optional_text("branch_spec"), m->flag("json")}}};
    }
    if (name == "delete") {
        return {Delete{{m->text("short_name"), m->text("id"), m->flag("json")}}};
    }
    g::throw_unrecognized_subcommand(name);
}

}  // namespace qorm::cli
