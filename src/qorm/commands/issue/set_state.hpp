#pragma once
// `qorm issue set-state`: sets the State field.

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::issue::set_state {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueSetStateArgs args);

}  // namespace qorm::commands::issue::set_state
