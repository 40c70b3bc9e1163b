#pragma once
// The command tree flattened into what a completion script needs: every
// command with the words that reach its subcommands, its visible options in
// the forms that reach them there, and the accepted words of its values.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qorm/cli/grammar/model.hpp"

namespace qorm::completions {

/// One accepted word of a value, with its help text (may be empty).
struct Word {
    std::string text;
    std::string help;
};

/// How a value is completed when it has no fixed words.
enum class ValueHint { None, Choice, Path, Free };

struct Option {
    char short_name = 0;     ///< 0 when no short form reaches it here
    std::string long_name;   ///< empty when no long form reaches it here
    std::string help;        ///< one line
    bool takes_value = false;
    bool repeatable = false;  ///< counted, or may be given more than once
    std::string value_name;
    ValueHint hint = ValueHint::None;
    std::vector<Word> values;  ///< for Choice: the visible accepted words

    /// The forms that reach it here: "--long", then "-s".
    std::vector<std::string> forms() const;
};

struct Positional {
    std::string value_name;
    std::string help;  ///< one line
    bool required = false;
    bool multiple = false;  ///< takes every remaining word
    ValueHint hint = ValueHint::Free;
    std::vector<Word> values;
};

struct Node {
    std::vector<std::string> path;  ///< command names from the root (the program name) down
    std::vector<std::string> aliases;
    std::string about;  ///< one line
    std::vector<Option> options;
    std::vector<Positional> positionals;
    std::vector<std::size_t> children;  ///< indexes of the direct subcommands in the outline
    bool subcommand_required = false;

    /// The path joined with `separator`: "qorm__issue__timeline".
    std::string key(std::string_view separator) const;
    /// The name and the visible aliases, the words that reach this command.
    std::vector<std::string> words() const;
};

/// Every command of the tree, parents before children, in declaration order;
/// the root is first and is named `program_name`. Hidden arguments and hidden
/// values are left out, and so is an argument that no form reaches.
std::vector<Node> outline(const cli::grammar::Command& root, std::string_view program_name);

/// `program_name` reduced to letters, digits and underscores, for function names.
std::string identifier(std::string_view program_name);

/// A POSIX single-quoted word (bash, zsh): nothing inside is expanded.
std::string posix_quote(std::string_view text);

std::string bash_script(const std::vector<Node>& nodes);
std::string elvish_script(const std::vector<Node>& nodes);
std::string fish_script(const std::vector<Node>& nodes);
std::string powershell_script(const std::vector<Node>& nodes);
std::string zsh_script(const std::vector<Node>& nodes);

}  // namespace qorm::completions
