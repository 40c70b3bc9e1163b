#pragma once
// `qorm issue apply`: one command-language text, as typed, for several issues in one request.

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::issue::apply {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueApplyArgs args);

}  // namespace qorm::commands::issue::apply
