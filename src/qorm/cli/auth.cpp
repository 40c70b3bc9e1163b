/*
 * Covers `qorm auth` and `qorm config` with the same pair of steps: one function adds the
 * subcommands to the grammar before parsing, the other picks a branch by the chosen name and reads
 * the arguments by the ids declared there. Nothing here touches the stored configuration; the
 * result only says what was asked for, and carrying it out is left to the code that receives it.
 */
#include "qorm/cli/auth.hpp"

#include "qorm/cli/grammar/matches.hpp"
#include "qorm/cli/grammar/model.hpp"

namespace qorm::cli {

namespace g = grammar;

g::Command& AuthCommands::augment_subcommands(g::Command& auth) {
    auth.subcommand(g::Command("login", "Log in to a YouTrack instance and persist the credentials")
                        .arg(g::option("base_url", "Base URL of the YouTrack instance (e.g. https://example.youtrack.cloud)")
                                 .make_required()));
    auth.subcommand(g::Command("list", "List configured instances, marking the default")
                        .arg(g::flag("json", "Emit JSON instead of a table")));
    auth.subcommand(g::Command("use", "Switch the default instance (rewrites config.yml)")
                        .arg(g::positional("name").make_required()));
    // Unlike in `use`, the name is not required, so it is read with optional_text and may arrive
    // empty.
    auth.subcommand(g::Command("logout", "Remove a configured instance (deletes its config-<name>.yml)")
                        .arg(g::positional("name", "Instance name to remove (defaults to the active one)"))
                        .arg(g::flag("force", "Allow removing the default instance")));
    auth.subcommand(g::Command("verify", "Verify the active token by GET /api/users/me (prints the authenticated user)")
                        .arg(g::flag("json", "Emit JSON instead of a one-line confirmation")));
    return auth;
}

AuthCommands AuthCommands::from_arg_matches(const g::Matches& auth) {
    const auto [name, m] = auth.chosen_subcommand();
    if (name == "login") {
        return {Login{{m->text("base_url")}}};
    }
    if (name == "list") {
        return {List{{m->flag("json")}}};
    }
    if (name == "use") {
        return {Use{{m->text("name")}}};
    }
    if (name == "logout") {
        return {Logout{{m->optional_text("name"), m->flag("force")}}};
    }
    if (name == "verify") {
        return {Verify{{m->flag("json")}}};
    }
    g::throw_unrecognized_subcommand(name);
}

// The help names four keys, but the grammar takes `key` as plain text, so an unknown key passes
// through here into ConfigSetArgs.
g::Command& ConfigCommands::augment_subcommands(g::Command& config) {
    config.subcommand(g::Command("set", "Set a config value (key: url, token, sprint, board)")
                          .arg(g::positional("key").make_required())
                          .arg(g::positional("value").make_required()));
    config.subcommand(g::Command("view", "Print raw config (token visible)"));
    config.subcommand(g::Command("show", "Print config with the token masked"));
    return config;
}

ConfigCommands ConfigCommands::from_arg_matches(const g::Matches& config) {
    const auto [name, m] = config.chosen_subcommand();
    if (name == "set") {
        return {Set{{m->text("key"), m->text("value")}}};
    }
    if (name == "view") {
        // View and Show carry no arguments, so the alternative alone decides between the visible
        // and the masked token; mixing up the two would print the token where the user asked for
        // the masked form.
        return {View{}};
    }
    if (name == "show") {
        return {Show{}};
    }
    g::throw_unrecognized_subcommand(name);
}

}  // namespace qorm::cli
