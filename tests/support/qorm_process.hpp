#pragma once
// Runs the built qorm binary as a user would: arguments, environment,
// standard input, optionally a controlling pseudo-terminal answered by a
// script, and everything it writes.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qorm_test {

struct QormRun {
    /// The words after the program's name.
    std::vector<std::string> args;
    /// Changes to this process's environment: a value, or none to unset.
    /// The caller_variables (support/caller_env.hpp) start unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    /// Standard input's whole content.
    std::string stdin_text;
    /// Standard input stays open, after its content, until standard output
    /// has shown this many lines (or ended); 0 closes it at once.
    std::size_t stdin_open_for_lines = 0;
    /// Gives the child a controlling pseudo-terminal of its own.
    bool terminal = false;
    /// On the terminal: when the child has shown `first`, `second` is typed.
    std::vector<std::pair<std::string, std::string>> dialogue;
    /// Standard output is a pipe nobody reads from any more.
    bool stdout_closed = false;
    /// Runs this file instead of qorm_binary(), a copy of it for instance.
    std::string binary;
    /// Samples the child's resident memory while it runs, for peak_rss_kib.
    bool sample_memory = false;
    /// Once standard output has shown stdin_open_for_lines lines, reads the
    /// child's resident memory where it has settled (settled_rss_kib),
    /// before standard input is closed.
    bool settled_memory = false;
};

struct QormResult {
    std::optional<int> code;    ///< exit status, when it exited
    std::optional<int> signal;  ///< the signal that ended it
    std::string out;
    std::string err;
    /// What the child wrote to its terminal.
    std::string tty;
    /// The child's peak resident memory in KiB, sampled while it ran
    /// (support::ResidentPeak) when the run asked for it, else 0.
    long peak_rss_kib = 0;
    /// The child's resident memory in KiB once settled after its answers
    /// (support::settled_resident_kib) when the run asked for it, else 0.
    long settled_rss_kib = 0;
};

/// The binary named by QORM_BINARY, else the qorm beside the tests folder.
std::string qorm_binary();

QormResult run_qorm(const QormRun& run);

}  // namespace qorm_test
