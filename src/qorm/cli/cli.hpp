#pragma once
// The parsed command line of qorm and the tree it is parsed against.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qorm/cli/article.hpp"
#include "qorm/cli/auth.hpp"
#include "qorm/cli/board.hpp"
#include "qorm/cli/grammar/model.hpp"
#include "qorm/cli/grammar/parse.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/cli/list.hpp"
#include "qorm/cli/mcp.hpp"
#include "qorm/cli/project.hpp"
#include "qorm/cli/user.hpp"
#include "qorm/cli/version.hpp"
#include "qorm/cli/work.hpp"
#include "sys/env.hpp"

namespace qorm::cli {

/// The chosen top-level command; the alternatives are in help order.
struct Commands {
    struct Auth {
        AuthCommands command;
        bool operator==(const Auth&) const = default;
    };
    struct List {
        ListArgs args;
        bool operator==(const List&) const = default;
    };
    struct Board {
        BoardCommands command;
        bool operator==(const Board&) const = default;
    };
    struct Sprint {
        SprintCommands command;
        bool operator==(const Sprint&) const = default;
    };
    struct Issue {
        IssueCommands command;
        bool operator==(const Issue&) const = default;
    };
    struct Config {
        ConfigCommands command;
        bool operator==(const Config&) const = default;
    };
    struct Work {
        WorkCommands command;
        bool operator==(const Work&) const = default;
    };
    struct User {
        UserCommands command;
        bool operator==(const User&) const = default;
    };
    struct Project {
        ProjectCommands command;
        bool operator==(const Project&) const = default;
    };
    struct Article {
        ArticleCommands command;
        bool operator==(const Article&) const = default;
    };
    struct Open {
        OpenArgs args;
        bool operator==(const Open&) const = default;
    };
    struct Search {
        SearchArgs args;
        bool operator==(const Search&) const = default;
    };
    struct Completions {
        CompletionsArgs args;
        bool operator==(const Completions&) const = default;
    };
    struct Version {
        std::optional<VersionCommands> command;  ///< absent means show
        bool operator==(const Version&) const = default;
    };
    struct Mcp {
        McpCommands command;
        bool operator==(const Mcp&) const = default;
    };
    std::variant<Auth, List, Board, Sprint, Issue, Config, Work, User, Project, Article, Open, Search, Completions,
                 Version, Mcp>
        value;
    bool operator==(const Commands&) const = default;

    /// Adds the fifteen top-level commands, each with its family's subcommands and arguments.
    static grammar::Command& augment_subcommands(grammar::Command& root);
    static Commands from_arg_matches(const grammar::Matches& root);
};

struct Cli {
    std::optional<std::filesystem::path> config;  ///< --config, else BRANKEL_CONFIG
    std::optional<std::string> instance;          ///< --instance, else BRANKEL_INSTANCE
    bool quiet = false;
    bool dry_run = false;
    std::uint8_t verbose = 0;  ///< how often -v was given
    Commands command;
    bool operator==(const Cli&) const = default;

    /// Reads the root's parse result; fails with grammar::ReadError.
    static Cli from_arg_matches(const grammar::Matches& root);
};

/// The whole tree: the root `qorm` with its global options and every command
/// below it. BRANKEL_CONFIG and BRANKEL_INSTANCE are read from `env` now, an
/// empty value counting as unset. `version_banner` is what --version prints
/// after "qorm ".
grammar::Command qorm_command(const sys::Env& env, std::string version_banner);

/// The parsed command line, or what to print and the status to end with.
using ParseOutcome = std::variant<Cli, grammar::Exit>;

/// Parses the process arguments (`argv[0]` is the program's path and is skipped).
ParseOutcome parse(std::span<const std::string> argv, const sys::Env& env, std::string version_banner);

}  // namespace qorm::cli
