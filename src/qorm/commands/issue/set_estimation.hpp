#pragma once
// `qorm issue set-estimation`: sets the Estimation field to a number of minutes.

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::issue::set_estimation {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueSetEstimationArgs args);

}  // namespace qorm::commands::issue::set_estimation
