#pragma once
// `qorm issue inspect`: one issue in full, as text (inspect_view.hpp) or JSON.

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::issue::inspect {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueInspectArgs args);

}  // namespace qorm::commands::issue::inspect
