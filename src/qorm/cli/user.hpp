/*
 * Holds the parsed arguments of the user, open and completions commands as plain comparable
 * values. Only the user command needs a variant, because it alone has subcommands; the other two
 * are argument structs that declare and read themselves. The initial values are those of a command
 * line without the optional arguments.
 */
#pragma once
// `qorm user`, `qorm open` and `qorm completions`.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qorm/cli/grammar/fwd.hpp"
#include "qorm/cli/grammar/shell.hpp"

namespace qorm::cli {

struct UserMeArgs {
    bool json = false;
    bool operator==(const UserMeArgs&) const = default;
};

struct UserListArgs {
    std::optional<std::string> query;
    // Matches the default declared in the grammar, so a value built without the parser asks for
    // the same number of users.
    std::uint32_t top = 50;
    bool json = false;
    bool operator==(const UserListArgs&) const = default;
};

struct UserShowArgs {
    std::string login;
    bool json = false;
    bool operator==(const UserShowArgs&) const = default;
};

struct UserCommands {
    struct Me {
        UserMeArgs args;
        bool operator==(const Me&) const = default;
    };
    struct List {
        UserListArgs args;
        bool operator==(const List&) const = default;
    };
    struct Show {
        UserShowArgs args;
        bool operator==(const Show&) const = default;
    };
    // Me is first, so a default-constructed UserCommands means `me` without JSON.
    std::variant<Me, List, Show> value;
    bool operator==(const UserCommands&) const = default;

    /// Adds me, list and show to `user`.
    static grammar::Command& augment_subcommands(grammar::Command& user);
    static UserCommands from_arg_matches(const grammar::Matches& user);
};

// issue_id is required by the grammar and is empty only in a value not made by a parse.
struct OpenArgs {
    std::string issue_id;
    bool browser = false;
    bool operator==(const OpenArgs&) const = default;

    static grammar::Command& augment_args(grammar::Command& open);
    static OpenArgs from_arg_matches(const grammar::Matches& open);
};

struct CompletionsArgs {
    // Bash is merely the initial value: the grammar makes the shell required, so a parse always
    // replaces it.
    grammar::Shell shell = grammar::Shell::Bash;
    bool operator==(const CompletionsArgs&) const = default;

    static grammar::Command& augment_args(grammar::Command& completions);
    static CompletionsArgs from_arg_matches(const grammar::Matches& completions);
};

}  // namespace qorm::cli
