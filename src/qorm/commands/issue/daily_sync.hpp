#pragma once
// `qorm issue daily-sync`: logs work, posts a comment and sets the state of
// one issue, in that order, stopping at the first failed step.

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::issue::daily_sync {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueDailySyncArgs args);

}  // namespace qorm::commands::issue::daily_sync
