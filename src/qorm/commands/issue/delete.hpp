#pragma once
// `qorm issue delete`: removes an issue after a y/N confirmation (or --yes).

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::issue::delete_cmd {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueDeleteArgs args);

}  // namespace qorm::commands::issue::delete_cmd
