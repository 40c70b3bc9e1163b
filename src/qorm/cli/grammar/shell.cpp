/*
 * Maps Shell values to their command-line names and back through one table indexed by enumerator
 * value, and offers the same names as argument choices.
 */
#include "qorm/cli/grammar/shell.hpp"

#include <array>
#include <string>

namespace qorm::cli::grammar {

namespace {

// Entries must follow the enumerator order, because both lookups cast between index and Shell:
// Shell::Fish is 2 and kNames[2] is "fish".
constexpr std::array<std::string_view, 5> kNames = {"bash", "elvish", "fish", "powershell", "zsh"};

}  // namespace

std::string_view shell_name(Shell shell) {
    return kNames.at(static_cast<std::size_t>(shell));
}

// Matching is exact and case-sensitive, so "Bash" yields nullopt.
std::optional<Shell> shell_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) {
            return static_cast<Shell>(i);
        }
    }
    return std::nullopt;
}

std::vector<PossibleValue> shell_values() {
    std::vector<PossibleValue> out;
    for (std::string_view name : kNames) {
        out.push_back(PossibleValue{std::string(name), {}, false});
    }
    return out;
}

}  // namespace qorm::cli::grammar
