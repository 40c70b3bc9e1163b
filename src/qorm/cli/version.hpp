#pragma once
// `qorm version`: the banner, the update check and the self-update.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qorm/cli/grammar/fwd.hpp"

namespace qorm::cli {

enum class Train : std::uint8_t {
    Release,  ///< "release"
    Latest,   ///< "latest"
};

struct CheckArgs {
    std::optional<std::string> url;
    std::optional<Train> train;
    bool operator==(const CheckArgs&) const = default;
};

struct UpdateArgs {
    std::optional<std::string> url;
    std::optional<Train> train;
    bool dry_run = false;  ///< shared with the global --dry-run
    bool force = false;
    bool operator==(const UpdateArgs&) const = default;
};

struct VersionCommands {
    struct Show {
        bool operator==(const Show&) const = default;
    };
    struct Check {
        CheckArgs args;
        bool operator==(const Check&) const = default;
    };
    struct Update {
        UpdateArgs args;
        bool operator==(const Update&) const = default;
    };
    std::variant<Show, Check, Update> value;
    bool operator==(const VersionCommands&) const = default;

    /// Adds show, check and update to `version`.
    static grammar::Command& augment_subcommands(grammar::Command& version);
    /// True exactly for "show", "check" and "update".
    static bool has_subcommand(std::string_view name);
    static VersionCommands from_arg_matches(const grammar::Matches& version);
};

}  // namespace qorm::cli
