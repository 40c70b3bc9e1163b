#pragma once
// Parsing a command line against the tree.

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "qorm/cli/grammar/matches.hpp"
#include "qorm/cli/grammar/model.hpp"
#include "qorm/cli/grammar/styled.hpp"

namespace qorm::cli::grammar {

enum class Stream : std::uint8_t { Stdout, Stderr };

/// A parse that ends the process instead of running a command: help and
/// version (standard output, status 0) or a usage error (standard error, status 2).
struct Exit {
    Stream stream = Stream::Stderr;
    int status = 2;
    StyledText text;
};

using ParseResult = std::variant<Matches, Exit>;

/// Parses `argv` (the program's own path first, skipped) against `root`.
/// Every word that begins with a hyphen is an option, except "-" itself and
/// every word after "--". Options of the root marked global are accepted at
/// every level; the value typed deepest wins and is recorded at every level.
ParseResult parse(const Command& root, std::span<const std::string> argv);

/// The error text of a reader failure, laid out as a usage error.
Exit read_failure(const Command& root, std::string_view message);

}  // namespace qorm::cli::grammar
