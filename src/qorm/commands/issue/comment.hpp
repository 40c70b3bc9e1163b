#pragma once
// `qorm issue comment`: one comment, typed or read from a file or standard input.

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::issue::comment {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueCommentArgs args);

}  // namespace qorm::commands::issue::comment
