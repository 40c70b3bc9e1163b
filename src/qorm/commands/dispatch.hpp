#pragma once
// The top-level router: one command family's entry per run.

#include <boost/asio/awaitable.hpp>

namespace qorm::cli {
struct Cli;
}

namespace qorm::commands {

struct Context;

/// Awaits the entry of the chosen command with its payload and, except for
/// `completions` and `version`, the --config and --instance values. Loads,
/// prints and adds nothing itself: the entry's failure comes out unchanged.
boost::asio::awaitable<void> dispatch(cli::Cli cli, const Context& ctx);

}  // namespace qorm::commands
