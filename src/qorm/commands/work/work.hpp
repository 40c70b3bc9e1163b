#pragma once
// `qorm work`: time spent on issues.

#include <boost/asio/awaitable.hpp>

#include "qorm/cli/work.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::work {

/// Routes the subcommands; each builds its own tracker client.
boost::asio::awaitable<void> run(const Context& ctx, cli::WorkCommands cmd, ConfigChoice choice);

namespace add {
boost::asio::awaitable<void> run(const Context& ctx, cli::WorkAddArgs args, ConfigChoice choice);
}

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
