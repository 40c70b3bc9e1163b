#pragma once
// `qorm issue`: the family's router. It loads the active configuration once
// and hands it, with the subcommand's arguments, to that subcommand's handler
// (one file per verb in this folder). Every handler has the form
//
//   boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueXArgs args);
//
// builds its own client with ctx.client(config), and reports through
// ctx.mutation(args.json).

#include <boost/asio/awaitable.hpp>

#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::issue {

/// A configuration failure ends the run before any handler; the handler's
/// own result comes out unchanged.
boost::asio::awaitable<void> run(const Context& ctx, cli::IssueCommands command, ConfigChoice choice);

}  // namespace qorm::commands::issue
