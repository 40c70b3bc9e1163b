#pragma once
// `qorm config show|view|set`: the active instance configuration, its token
// always masked.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/auth.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::config {

/// Loads the active configuration and its source, then the chosen subcommand.
boost::asio::awaitable<void> run(const Context& ctx, cli::ConfigCommands cmd, ConfigChoice choice);

/// The first four and last four characters around "..." for a token of more
/// than eight characters, "..." for a shorter one, "" for none.
std::string mask_token(std::string_view token);

namespace show {
/// Four labelled lines.
void run(const Context& ctx, const lundra::Config& config);
}  // namespace show

namespace view {
/// The YAML form, token masked.
void run(const Context& ctx, const lundra::Config& config);
}  // namespace view

namespace set {
/// Changes one setting, writes the configuration back to its source, says so.
void run(const Context& ctx, cli::ConfigSetArgs args, lundra::Config& config, const lundra::ConfigSource& source);
}  // namespace set

}  // namespace qorm::commands::config
