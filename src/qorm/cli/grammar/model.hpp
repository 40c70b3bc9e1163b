#pragma once
// The declarative command tree: commands, their arguments and the settings
// that the parser, the help screens and the completion scripts all read.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorm::cli::grammar {

/// How a value word is checked and converted.
enum class ValueType : std::uint8_t {
    Text,        ///< valid UTF-8, kept exactly as typed
    Path,        ///< operating-system bytes, kept as typed, never empty
    Unsigned32,  ///< decimal with an optional sign, 0 to 4294967295
    Unsigned64,  ///< decimal with an optional '+', the whole unsigned 64-bit range
    Signed64,    ///< decimal with an optional sign, the whole signed 64-bit range
    Boolean,     ///< exactly "true" or "false"
    Choice,      ///< one of the possible values, compared with case
};

/// One accepted word of a Choice argument (Boolean arguments list true and false).
struct PossibleValue {
    std::string name;
    std::string help;
    bool hidden = false;
};

enum class ArgKind : std::uint8_t {
    Positional,  ///< a bare word, by position
    Option,      ///< takes one value: `--name VALUE`, `--name=VALUE`, `-n VALUE`, `-nVALUE`
    Flag,        ///< takes no value; true when given
    Count,       ///< takes no value; counts its occurrences (saturating at 255)
    Help,        ///< the built-in -h/--help
    Version,     ///< the built-in -V/--version (root only)
};

struct Arg {
    std::string id;          ///< the parsed record's field name
    ArgKind kind = ArgKind::Flag;
    char short_name = 0;     ///< 0 when the argument has no short form
    std::string long_name;   ///< empty when the argument has no long form
    std::string value_name;  ///< placeholder in help and usage
    ValueType value_type = ValueType::Text;
    std::vector<PossibleValue> possible_values;
    std::string help;
    std::string long_help;   ///< shown by --help instead of `help` when set
    std::optional<std::string> default_value;
    std::string env;                       ///< fallback variable, empty for none
    std::optional<std::string> env_value;  ///< its value when the tree was built; never empty
    std::vector<std::string> conflicts_with;
    bool required = false;
    bool multiple = false;  ///< positional: takes every remaining word; option: repeatable, appends
    bool hidden = false;    ///< accepted but left out of help, usage and completions
    bool global = false;    ///< also accepted after every subcommand below

    bool is_positional() const { return kind == ArgKind::Positional; }
    bool takes_value() const { return kind == ArgKind::Positional || kind == ArgKind::Option; }

    Arg& with_short(char c);
    Arg& with_long(std::string name);
    Arg& with_value_name(std::string name);
    Arg& with_type(ValueType type);
    Arg& with_values(std::vector<PossibleValue> values);
    Arg& with_default(std::string value);
    /// `value` is the variable's value as read now; empty or absent means unset.
    Arg& with_env(std::string name, std::optional<std::string> value);
    Arg& with_conflicts(std::initializer_list<std::string_view> ids);
    Arg& make_required();
    Arg& make_multiple();
    Arg& make_hidden();
    Arg& make_global();
};

/// A flag `--id-in-kebab-case`.
Arg flag(std::string id, std::string help = {});
/// A counted flag `--id-in-kebab-case`.
Arg count(std::string id, std::string help = {});
/// An option `--id-in-kebab-case <ID_IN_UPPER_CASE>`.
Arg option(std::string id, std::string help = {}, ValueType type = ValueType::Text);
/// A positional `<ID_IN_UPPER_CASE>`.
Arg positional(std::string id, std::string help = {}, ValueType type = ValueType::Text);

struct Command {
    std::string name;
    std::vector<std::string> aliases;  ///< visible aliases, matched like the name
    std::string about;
    std::string long_about;            ///< shown by --help instead of `about` when set
    std::optional<std::string> version;  ///< the root's banner; enables -V/--version
    std::vector<Arg> args;
    std::vector<Command> subcommands;
    bool subcommand_required = false;
    bool help_when_empty = false;  ///< the command word alone prints help as a usage error

    Command() = default;
    Command(std::string name, std::string about);

    Command& arg(Arg a);
    Command& subcommand(Command c);
    Command& with_alias(std::string alias);
    Command& with_long_about(std::string text);
    /// Subcommand required, and the command word alone prints the help.
    Command& require_subcommand();

    /// The subcommand named or aliased `word`, or null.
    const Command* find_subcommand(std::string_view word) const;
};

/// One command as the parser sees it, for help screens and completion scripts.
struct CommandView {
    const Command* command = nullptr;
    std::vector<std::string> path;  ///< names from the root down, the root's included
    /// Own arguments, then the inherited global ones whose id the command does not
    /// define itself, then -h/--help and, on the root, -V/--version.
    std::vector<const Arg*> args;

    /// The view of a direct subcommand.
    CommandView child(const Command& sub) const;
    /// "qorm issue timeline"
    std::string display_path() const;

    /// The short form that reaches `arg` here: 0 when the argument has none or
    /// an earlier argument (the command's own) takes the same letter.
    char short_of(const Arg& arg) const;
    /// The same for the long form; empty when absent or taken.
    std::string_view long_of(const Arg& arg) const;
};

CommandView root_view(const Command& root);

/// Calls `visit` for `root` and every command below it, parents before children,
/// in declaration order.
void walk(const Command& root, const std::function<void(const CommandView&)>& visit);

}  // namespace qorm::cli::grammar
