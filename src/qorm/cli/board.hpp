/*
 * Describes a parsed board or sprint command for the code that runs it. BoardCommands and
 * SprintCommands each hold a variant whose alternative tells the subcommand and whose args carry
 * the values, required texts as plain strings and the others as optionals. Nothing is filled in at
 * this stage, so an empty board still has to be resolved from the configuration later.
 */
#pragma once
// `qorm board` and `qorm sprint`: agile boards and their sprints.

#include <optional>
#include <string>
#include <variant>

#include "qorm/cli/grammar/fwd.hpp"

namespace qorm::cli {

struct BoardListArgs {
    bool json = false;
    bool operator==(const BoardListArgs&) const = default;
};

struct BoardCommands {
    struct List {
        BoardListArgs args;
        bool operator==(const List&) const = default;
    };
    // A variant even with a single alternative, so it is built and dispatched like the other
    // families.
    std::variant<List> value;
    bool operator==(const BoardCommands&) const = default;

    /// Adds list to `board`.
    static grammar::Command& augment_subcommands(grammar::Command& board);
    static BoardCommands from_arg_matches(const grammar::Matches& board);
};

struct SprintListArgs {
    std::optional<std::string> board;
    bool json = false;
    bool operator==(const SprintListArgs&) const = default;
};

struct SprintCurrentArgs {
    std::optional<std::string> board;
    bool json = false;
    bool operator==(const SprintCurrentArgs&) const = default;
};

struct SprintCreateArgs {
    std::optional<std::string> board;
    // A plain string because `sprint create` requires --name, whereas SprintUpdateArgs has it
    // optional.
    std::string name;
    std::optional<std::string> start;   ///< YYYY-MM-DD, checked by the command
    std::optional<std::string> finish;  ///< YYYY-MM-DD, checked by the command
    bool json = false;
    bool operator==(const SprintCreateArgs&) const = default;
};

struct SprintUpdateArgs {
    std::string sprint;  ///< the existing name
    std::optional<std::string> board;
    std::optional<std::string> name;  ///< the new name
    // Empty when --start was not given; otherwise the typed text, which parsing has not checked as
    // a date.
    std::optional<std::string> start;
    std::optional<std::string> finish;
    bool json = false;
    bool operator==(const SprintUpdateArgs&) const = default;
};

struct SprintCommands {
    struct List {
        SprintListArgs args;
        bool operator==(const List&) const = default;
    };
    struct Current {
        SprintCurrentArgs args;
        bool operator==(const Current&) const = default;
    };
    struct Create {
        SprintCreateArgs args;
        bool operator==(const Create&) const = default;
    };
    struct Update {
        SprintUpdateArgs args;
        bool operator==(const Update&) const = default;
    };
    // List and Current have args of the same shape, so the alternative is what tells them apart.
    std::variant<List, Current, Create, Update> value;
    bool operator==(const SprintCommands&) const = default;

    /// Adds list, current, create and update to `sprint`.
    static grammar::Command& augment_subcommands(grammar::Command& sprint);
    static SprintCommands from_arg_matches(const grammar::Matches& sprint);
};

}  // namespace qorm::cli
