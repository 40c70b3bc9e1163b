/*
 * Holds what `qorm auth` and `qorm config` were asked to do, with one variant for each family. An
 * alternative is a small wrapper around its args struct, or an empty struct when the subcommand
 * takes no arguments, so code that runs a command can dispatch on the type and needs no subcommand
 * name.
 */
#pragma once
// `qorm auth` and `qorm config`: the stored tracker connections.

#include <optional>
#include <string>
#include <variant>

#include "qorm/cli/grammar/fwd.hpp"

namespace qorm::cli {

struct AuthLoginArgs {
    std::string base_url;
    bool operator==(const AuthLoginArgs&) const = default;
};

struct AuthListArgs {
    bool json = false;
    bool operator==(const AuthListArgs&) const = default;
};

struct AuthUseArgs {
    std::string name;
    bool operator==(const AuthUseArgs&) const = default;
};

struct AuthLogoutArgs {
    std::optional<std::string> name;  ///< absent means the active instance
    // Set by --force, which the help ties to removing the default instance. Parsing does not know
    // which instance that is, so the flag is just passed on.
    bool force = false;
    bool operator==(const AuthLogoutArgs&) const = default;
};

struct AuthVerifyArgs {
    bool json = false;
    bool operator==(const AuthVerifyArgs&) const = default;
};

struct AuthCommands {
    struct Login {
        AuthLoginArgs args;
        bool operator==(const Login&) const = default;
    };
    struct List {
        AuthListArgs args;
        bool operator==(const List&) const = default;
    };
    struct Use {
        AuthUseArgs args;
        bool operator==(const Use&) const = default;
    };
    struct Logout {
        AuthLogoutArgs args;
        bool operator==(const Logout&) const = default;
    };
    struct Verify {
        AuthVerifyArgs args;
        bool operator==(const Verify&) const = default;
    };
    // Login comes first, so a default-made AuthCommands is a Login with an empty base_url.
    std::variant<Login, List, Use, Logout, Verify> value;
    bool operator==(const AuthCommands&) const = default;

    /// Adds login, list, use, logout and verify to `auth`.
    static grammar::Command& augment_subcommands(grammar::Command& auth);
    static AuthCommands from_arg_matches(const grammar::Matches& auth);
};

struct ConfigSetArgs {
    // The text the user typed; the grammar does not hold it to the keys that the help lists.
    std::string key;
    std::string value;
    bool operator==(const ConfigSetArgs&) const = default;
};

struct ConfigCommands {
    struct Set {
        ConfigSetArgs args;
        bool operator==(const Set&) const = default;
    };
    // Empty, yet a separate type from Show, so ConfigCommands values holding one and the other
    // compare unequal.
    struct View {
        bool operator==(const View&) const = default;
    };
    struct Show {
        bool operator==(const Show&) const = default;
    };
    std::variant<Set, View, Show> value;
    bool operator==(const ConfigCommands&) const = default;

    /// Adds set, view and show to `config`.
    static grammar::Command& augment_subcommands(grammar::Command& config);
    static ConfigCommands from_arg_matches(const grammar::Matches& config);
};

}  // namespace qorm::cli
