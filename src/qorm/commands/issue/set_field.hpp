#pragma once
// `qorm issue set-field`: sets a single-value custom field to a named value.

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::issue::set_field {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueSetFieldArgs args);

}  // namespace qorm::commands::issue::set_field
