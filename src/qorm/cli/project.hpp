/*
 * Holds the parsed form of the project command line as plain values, free of any parser type. Each
 * subcommand has an argument struct, wrapped in an alternative of a variant, and the `vcs`
 * alternative holds a second command of the same shape. from_arg_matches produces these values,
 * and whoever runs the command visits the variant, twice for `vcs`. The structs are aggregates
 * filled by position, so the order of their fields is part of the contract with the reading code.
 */
#pragma once
// `qorm project` and `qorm project vcs`: projects and their VCS processors.

#include <optional>
#include <string>
#include <variant>

#include "qorm/cli/grammar/fwd.hpp"

namespace qorm::cli {

struct ProjectListArgs {
    bool json = false;
    bool operator==(const ProjectListArgs&) const = default;
};

// Has the same fields as ProjectStatesArgs but is a separate type, so either can gain a field
// without touching the other.
struct ProjectShowArgs {
    std::string short_name;
    bool json = false;
    bool operator==(const ProjectShowArgs&) const = default;
};

struct ProjectStatesArgs {
    std::string short_name;
    bool json = false;
    bool operator==(const ProjectStatesArgs&) const = default;
};

// Two neighbouring bools: enabled_only comes before json in the initializer too.
struct ProjectVcsListArgs {
    std::string short_name;
    bool enabled_only = false;
    bool json = false;
    bool operator==(const ProjectVcsListArgs&) const = default;
};

struct ProjectVcsShowArgs {
    std::string short_name;
    std::string id;
    bool json = false;
    bool operator==(const ProjectVcsShowArgs&) const = default;
};

// The optional branch_spec is the only setting that can be missing after a parse; the three
// strings come from required arguments.
struct ProjectVcsAddArgs {
    std::string short_name;
    std::string server;  ///< URL of a VCS server already configured on the tracker
    std::string path;    ///< repository path, such as owner/repo
    std::optional<std::string> branch_spec;
    // False when the flag is not typed, which means the processor is created enabled.
    bool disabled = false;
    bool json = false;
    bool operator==(const ProjectVcsAddArgs&) const = default;
};

// short_name and id say which processor is meant; the three optionals say what to change.
struct ProjectVcsUpdateArgs {
    std::string short_name;
    std::string id;
    // Three states: nullopt when not typed, otherwise the value given. Testing only has_value()
    // would take an explicit false for a request to enable.
    std::optional<bool> enabled;
    std::optional<std::string> path;
    std::optional<std::string> branch_spec;
    bool json = false;
    bool operator==(const ProjectVcsUpdateArgs&) const = default;
};

struct ProjectVcsDeleteArgs {
    std::string short_name;
    std::string id;
    bool json = false;
    bool operator==(const ProjectVcsDeleteArgs&) const = default;
};

// The subcommand is told by which alternative is held, not by a separate tag.
struct ProjectVcsCommands {
    struct List {
        ProjectVcsListArgs args;
        bool operator==(const List&) const = default;
    };
    struct Show {
        ProjectVcsShowArgs args;
        bool operator==(const Show&) const = default;
    };
    struct Add {
        ProjectVcsAddArgs args;
        bool operator==(const Add&) const = default;
    };
    struct Update {
        ProjectVcsUpdateArgs args;
        bool operator==(const Update&) const = default;
    };
    struct Delete {
        ProjectVcsDeleteArgs args;
        bool operator==(const Delete&) const = default;
    };
    // A default-constructed value holds List, the first alternative, so putting another type first
    // would change what an empty command means.
    std::variant<List, Show, Add, Update, Delete> value;
    bool operator==(const ProjectVcsCommands&) const = default;

    /// Adds list, show, add, update and delete to `vcs`.
    static grammar::Command& augment_subcommands(grammar::Command& vcs);
    // Expects the matches below `vcs`, as passed on by ProjectCommands::from_arg_matches.
    static ProjectVcsCommands from_arg_matches(const grammar::Matches& vcs);
};

struct ProjectCommands {
    struct List {
        ProjectListArgs args;
        bool operator==(const List&) const = default;
    };
    struct Show {
        ProjectShowArgs args;
        bool operator==(const Show&) const = default;
    };
    struct States {
        ProjectStatesArgs args;
        bool operator==(const States&) const = default;
    };
    // Holds a whole nested command instead of an argument struct, hence `command` and not `args`.
    struct Vcs {
        ProjectVcsCommands command;
        bool operator==(const Vcs&) const = default;
    };
    std::variant<List, Show, States, Vcs> value;
    // Compares the held alternative first and then its arguments, so Show and States for the same
    // project are unequal. A field added to an argument struct is compared without further change.
    bool operator==(const ProjectCommands&) const = default;

    /// Adds list, show, states and vcs (with its own subcommands) to `project`.
    static grammar::Command& augment_subcommands(grammar::Command& project);
    static ProjectCommands from_arg_matches(const grammar::Matches& project);
};

}  // namespace qorm::cli
