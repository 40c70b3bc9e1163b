#pragma once
// Forward declarations for headers that only pass the grammar's types along.

namespace qorm::cli::grammar {
struct Arg;
struct Command;
struct CommandView;
class Matches;
}  // namespace qorm::cli::grammar
