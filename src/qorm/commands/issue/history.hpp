#pragma once
// `qorm issue history`: the activity entries of one issue, as lines or JSON.

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::issue::history {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueHistoryArgs args);

}  // namespace qorm::commands::issue::history
