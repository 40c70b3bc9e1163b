#pragma once
// `qorm issue create`: one new issue in a project named by its short name.

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::issue::create {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueCreateArgs args);

}  // namespace qorm::commands::issue::create
