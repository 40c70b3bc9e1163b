#pragma once
// The start and end of every run: runtime, command line, logging, run-mode
// flags, the command, and the exit status.

#include <exception>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace qorm {

/// A start-up failure that ends the process with status 101.
class Fatal : public base::Error {
public:
    using base::Error::Error;
};

/// The error report of a failed command: "Error: " with the outermost
/// message, then the causes under "Caused by:", one per line, numbered from
/// 0 when there are two or more.
std::string error_report(const std::exception& error);

/// Runs qorm with the process arguments (the program's path first) and
/// returns the exit status: 0, 1 (the command failed), 2 (usage) or 101
/// (fatal start-up failure).
int main(std::vector<std::string> args);

}  // namespace qorm
