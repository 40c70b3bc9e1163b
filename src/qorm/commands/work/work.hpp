#pragma once
// `qorm work`: time spent on issues.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "qorm/cli/work.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::work {

/// Routes the subcommands; each builds its own tracker client.
boost::asio::awaitable<void> run(const Context& ctx, cli::WorkCommands cmd, ConfigChoice choice);

namespace add {
boost::asio::awaitable<void> run(const Context& ctx, cli::WorkAddArgs args, ConfigChoice choice);
}

namespace check {
boost::asio::awaitable<void> run(const Context& ctx, cli::WorkCheckArgs args, ConfigChoice choice);

/// One day as epoch milliseconds, start inclusive, end exclusive (always
/// start + 24 h), and the word that names it in the report.
struct DayWindow {
    std::int64_t start = 0;
    std::int64_t end = 0;
    /// The --date value as typed, or "today".
    std::string label;
};

/// The UTC day of a "YYYY-MM-DD" date, or without one the local day at
/// `now`, reckoned with the local offset in force at `now` (UTC when the
/// system cannot tell it). A bad date fails with "--date `{}` not YYYY-MM-DD: {}".
DayWindow window_for_date_ms(const std::optional<std::string>& date, std::chrono::system_clock::time_point now);
}  // namespace check

namespace list {
boost::asio::awaitable<void> run(const Context& ctx, cli::WorkListArgs args, ConfigChoice choice);
}

namespace delete_ {
boost::asio::awaitable<void> run(const Context& ctx, cli::WorkDeleteArgs args, ConfigChoice choice);

/// The outcome of a deletion: the JSON object with --json, else one line
/// unless quiet ("Aborted.", the dry-run line or the confirmation).
void emit_outcome(const Context& ctx, const cli::WorkDeleteArgs& args, bool dry_run, bool aborted);
}  // namespace delete_

}  // namespace qorm::commands::work
