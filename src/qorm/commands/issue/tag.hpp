#pragma once
// `qorm issue tag add` and `qorm issue tag remove`.

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::issue::tag {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueTagCommands command);

}  // namespace qorm::commands::issue::tag
