#pragma once
// `qorm issue attachment list|add|get|remove`: the attachments of one issue.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::issue::attachment {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueAttachmentCommands command);

/// A byte count for people: "B" below 1024 (a negative count reads 0), then
/// KB, MB or GB with two decimals, the unit chosen before rounding.
std::string format_size(std::int64_t bytes);

}  // namespace qorm::commands::issue::attachment
