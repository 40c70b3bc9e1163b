/*
 * Declares and reads three unrelated commands: user with its subcommands, open, and completions.
 * The user command goes through a variant chosen by subcommand name, while the other two have no
 * subcommands and add their arguments straight to the command they are given. In each pair, the
 * declaring function must run before the parse and the reading function after it, with the same
 * argument names in both.
 */
#include "qorm/cli/user.hpp"

#include <stdexcept>

#include "qorm/cli/grammar/matches.hpp"
#include "qorm/cli/grammar/model.hpp"

namespace qorm::cli {

namespace g = grammar;

g::Command& UserCommands::augment_subcommands(g::Command& user) {
    user.subcommand(g::Command("me", "Print the user the active token authenticates as")
                        .arg(g::flag("json", "Emit JSON instead of a one-line summary")));
    // The parser supplies 50 when top is not typed, so the reader can take it as a plain number.
    // The same 50 is the initial value of UserListArgs::top, and the two should change together.
    user.subcommand(g::Command("list", "List YouTrack users (by query)")
                        .arg(g::option("query", "Optional case-insensitive substring filter on login or full name"))
                        .arg(g::option("top", "Maximum number of users to return", g::ValueType::Unsigned32)
                                 .with_default("50"))
                        .arg(g::flag("json", "Emit JSON instead of a table")));
    user.subcommand(g::Command("show", "Show a single user by login")
                        .arg(g::positional("login").make_required())
                        .arg(g::flag("json", "Emit JSON instead of a key-value listing")));
    return user;
}

UserCommands UserCommands::from_arg_matches(const g::Matches& user) {
    const auto [name, m] = user.chosen_subcommand();
    if (name == "me") {
        return {Me{{m->flag("json")}}};
    }
    if (name == "list") {
        // query keeps "not typed" apart from an empty filter, whereas top cannot show whether 50
        // was typed or filled in.
        return {List{{m->optional_text("query"), m->u32("top"), m->flag("json")}}};
    }
    if (name == "show") {
        return {Show{{m->text("login"), m->flag("json")}}};
    }
    g::throw_unrecognized_subcommand(name);
}

// Adds arguments, not subcommands, so from_arg_matches later reads the matches of `open` directly.
g::Command& OpenArgs::augment_args(g::Command& open) {
    open.arg(g::positional("issue_id").make_required());
    open.arg(g::flag("browser", "Launch the platform's default browser instead of just printing the URL"));
    return open;
}

OpenArgs OpenArgs::from_arg_matches(const g::Matches& m) {
    return {m.text("issue_id"), m.flag("browser")};
}

// The admitted names come from shell_values(), and from_arg_matches turns them back with
// shell_from_name(); a name known only to the first would pass the parser and then throw.
g::Command& CompletionsArgs::augment_args(g::Command& completions) {
    completions.arg(g::positional("shell", "Shell to generate completions for")
                        .with_values(g::shell_values())
                        .make_required());
    return completions;
}

CompletionsArgs CompletionsArgs::from_arg_matches(const g::Matches& m) {
    const std::string& name = m.text("shell");
    // The lookup gives nothing for a name it does not know, so the result is tested before it is
    // dereferenced.
    if (auto shell = g::shell_from_name(name)) {
        return {*shell};
    }
    // The parser admits only the five names.
    throw std::logic_error("unknown shell name: " + name);
}

}  // namespace qorm::cli
