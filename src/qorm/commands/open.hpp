#pragma once
// `qorm open ISSUE_ID [--browser]`: an issue's web address.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qorm/cli/user.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::open {

/// Prints the issue's address (the id as typed); with --browser, first
/// starts the browser on it, and prints nothing when that fails.
boost::asio::awaitable<void> run(const Context& ctx, cli::OpenArgs args, ConfigChoice choice);

/// "{base}/issue/{id}" with every trailing "/" of the base URL removed and
/// the id as typed. The browser gets this very text as one argument.
std::string issue_address(std::string_view base_url, std::string_view issue_id);

/// Starts the browser launcher on `url`; its failure comes out under "spawn start {url}".
void spawn_browser(const Context& ctx, const std::string& url);

}  // namespace qorm::commands::open
