#pragma once
// `qorm issue update`: new summary or description, and fields set through one command.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::issue::update {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueUpdateArgs args);

/// The command-language text of the State, Priority, Type and Assignee
/// options, in that order, each given and not empty; "" when there is none.
std::string build_field_command(const cli::IssueUpdateArgs& args);

}  // namespace qorm::commands::issue::update
