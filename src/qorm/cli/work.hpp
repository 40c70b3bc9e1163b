/*
 * Holds the parsed work command as plain values: one argument struct per subcommand, wrapped in an
 * alternative of a variant. from_arg_matches fills the structs by position, so their field order
 * must match the initializers there. After a parse, the alternative held tells which subcommand
 * was typed.
 */
#pragma once
// `qorm work`: spent time on issues.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qorm/cli/grammar/fwd.hpp"

namespace qorm::cli {

struct WorkAddArgs {
    std::string issue_id;
    // The 0 is just an initial value, as the grammar requires the argument. A typed 0 is also an
    // unsigned number, so this type does not rule it out.
    std::uint32_t minutes = 0;
    std::vector<std::string> description;  ///< the words as typed; never empty after a parse
    bool json = false;
    bool operator==(const WorkAddArgs&) const = default;
};

struct WorkCheckArgs {
    std::optional<std::string> date;  ///< YYYY-MM-DD, checked by the command
    bool json = false;
    bool operator==(const WorkCheckArgs&) const = default;
};

struct WorkListArgs {
    std::string issue_id;
    bool json = false;
    bool operator==(const WorkListArgs&) const = default;
};

struct WorkDeleteArgs {
    std::string issue_id;
    std::string work_id;
    // False unless typed, so a value built by hand does not skip the confirmation.
    bool yes = false;
    bool json = false;
    bool operator==(const WorkDeleteArgs&) const = default;
};

struct WorkCommands {
    struct Add {
        WorkAddArgs args;
        bool operator==(const Add&) const = default;
    };
    struct Check {
        WorkCheckArgs args;
        bool operator==(const Check&) const = default;
    };
    struct List {
        WorkListArgs args;
        bool operator==(const List&) const = default;
    };
    struct Delete {
        WorkDeleteArgs args;
        bool operator==(const Delete&) const = default;
    };
    // Add comes first and is thus what a default-constructed WorkCommands holds, with an empty
    // issue_id and no words.
    std::variant<Add, Check, List, Delete> value;
    // Two commands are equal only if they hold the same alternative with equal arguments.
    bool operator==(const WorkCommands&) const = default;

    /// Adds add, check, list and delete to `work`.
    static grammar::Command& augment_subcommands(grammar::Command& work);
    static WorkCommands from_arg_matches(const grammar::Matches& work);
};

}  // namespace qorm::cli
