#pragma once
// The parse result of one command level: the values recorded under each
// argument id, and the chosen subcommand with its own result. Readers take
// values out by id and fail with the parser's reader errors.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace qorm::cli::grammar {

/// A converted value: text (also a Choice name), path, unsigned, signed or boolean.
using Value = std::variant<std::string, std::filesystem::path, std::uint64_t, std::int64_t, bool>;

enum class Source : std::uint8_t { Default, Env, CommandLine };

struct ArgMatch {
    Source source = Source::Default;
    std::vector<Value> values;   ///< in command-line order; empty for flags and counts
    std::size_t occurrences = 0; ///< how often it was typed; a flag is on when non-zero
};

/// A reader's failure: a parse result that does not fit the record read from it.
class ReadError : public base::Error {
public:
    using base::Error::Error;
};

class Matches {
public:
    std::map<std::string, ArgMatch, std::less<>> args;
    std::string subcommand_name;          ///< empty when none was chosen
    std::unique_ptr<Matches> subcommand;  ///< set together with the name

    const ArgMatch* find(std::string_view id) const;

    const std::string& text(std::string_view id) const;
    std::optional<std::string> optional_text(std::string_view id) const;
    std::vector<std::string> texts(std::string_view id) const;
    const std::filesystem::path& path(std::string_view id) const;
    std::optional<std::filesystem::path> optional_path(std::string_view id) const;
    std::uint32_t u32(std::string_view id) const;
    std::optional<std::uint32_t> optional_u32(std::string_view id) const;
    std::uint64_t u64(std::string_view id) const;
    std::int64_t i64(std::string_view id) const;
    std::optional<bool> optional_bool(std::string_view id) const;
    bool flag(std::string_view id) const;
    std::uint8_t count(std::string_view id) const;

    /// The chosen subcommand's name and result; fails when none was chosen.
    std::pair<std::string_view, const Matches*> chosen_subcommand() const;
};

/// "the following required argument was not provided: {id}"
[[noreturn]] void throw_missing_argument(std::string_view id);
/// "a subcommand is required but one was not provided"
[[noreturn]] void throw_missing_subcommand();
/// "the subcommand '{name}' wasn't recognized"
[[noreturn]] void throw_unrecognized_subcommand(std::string_view name);

}  // namespace qorm::cli::grammar
