#pragma once
// `qorm user me|list|show`: tracker users.

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/user.hpp"
#include "qorm/commands/context.hpp"
#include "qorm/presentation/stream.hpp"
#include "quarnet/models/user.hpp"

namespace qorm::commands::user {

/// Loads the active configuration once, then the chosen subcommand.
boost::asio::awaitable<void> run(const Context& ctx, cli::UserCommands cmd, ConfigChoice choice);

/// The token's own user: one line, or JSON.
boost::asio::awaitable<void> me(const Context& ctx, const lundra::Config& config, cli::UserMeArgs args);

/// At most --top users, filtered by --query: a table, a notice, or JSON.
boost::asio::awaitable<void> list(const Context& ctx, const lundra::Config& config, cli::UserListArgs args);

/// One user by login: five aligned lines, or JSON.
boost::asio::awaitable<void> show(const Context& ctx, const lundra::Config& config, cli::UserShowArgs args);

/// "login (Full Name)", or the login alone when the full name is empty.
void print_user_line(presentation::Stream& out, const quarnet::models::User& user);

}  // namespace qorm::commands::user
