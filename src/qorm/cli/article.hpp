/*
 * Carries one parsed `qorm article` command line as plain values, from the grammar to the code
 * that runs it. Each subcommand has an args struct, wrapped in a type of its own inside
 * ArticleCommands, whose variant says which one was chosen. An empty optional means that the user
 * gave no value; no default is filled in here.
 */
#pragma once
// `qorm article`: knowledge-base articles and their Markdown files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "qorm/cli/grammar/fwd.hpp"

namespace qorm::cli {

struct ArticleListArgs {
    std::optional<std::string> project;
    std::optional<std::string> query;
    std::optional<std::uint32_t> top;
    bool json = false;
    bool operator==(const ArticleListArgs&) const = default;
};

struct ArticleInspectArgs {
    std::string article_id;
    bool full = false;
    bool json = false;
    bool operator==(const ArticleInspectArgs&) const = default;
};

struct ArticlePullArgs {
    std::string article_id;
    // Empty without --out; the help text promises ./<id>.md in the current directory then.
    std::optional<std::filesystem::path> out;
    bool overwrite = false;
    bool operator==(const ArticlePullArgs&) const = default;
};

struct ArticlePushArgs {
    std::filesystem::path file;
    bool ignore_stale = false;
    bool json = false;
    bool operator==(const ArticlePushArgs&) const = default;
};

struct ArticleCreateArgs {
    std::filesystem::path file;
    // Empty when --project was not given, which leaves the choice to the file's frontmatter.
    std::optional<std::string> project;
    std::optional<std::string> parent;
    std::optional<std::string> summary;
    bool json = false;
    bool operator==(const ArticleCreateArgs&) const = default;
};

struct ArticleDeleteArgs {
    std::string article_id;
    // Set by --yes or -y; false leaves the confirmation prompt in place.
    bool yes = false;
    bool operator==(const ArticleDeleteArgs&) const = default;
};

struct ArticleCommands {
    struct List {
        ArticleListArgs args;
        bool operator==(const List&) const = default;
    };
    struct Inspect {
        ArticleInspectArgs args;
        bool operator==(const Inspect&) const = default;
    };
    struct Pull {
        ArticlePullArgs args;
        bool operator==(const Pull&) const = default;
    };
    struct Push {
        ArticlePushArgs args;
        bool operator==(const Push&) const = default;
    };
    struct Create {
        ArticleCreateArgs args;
        bool operator==(const Create&) const = default;
    };
    struct Delete {
        ArticleDeleteArgs args;
        bool operator==(const Delete&) const = default;
    };
    // A default-made ArticleCommands holds List, the first alternative. Two values are equal when
    // they hold the same alternative with equal args.
    std::variant<List, Inspect, Pull, Push, Create, Delete> value;
    bool operator==(const ArticleCommands&) const = default;

    /// Adds list, inspect, pull, push, create and delete to `article`.
    static grammar::Command& augment_subcommands(grammar::Command& article);
    // Needs the matches of a command that went through augment_subcommands.
    static ArticleCommands from_arg_matches(const grammar::Matches& article);
};

}  // namespace qorm::cli
