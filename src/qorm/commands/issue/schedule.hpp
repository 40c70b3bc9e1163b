#pragma once
// `qorm issue schedule`: sets the start day, the due day, or both, of one issue.

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::issue::schedule {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueScheduleArgs args);

}  // namespace qorm::commands::issue::schedule
