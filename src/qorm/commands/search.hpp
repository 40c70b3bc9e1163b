#pragma once
// `qorm search WORDS...`: the issues matching a free text, sent as typed.

#include <boost/asio/awaitable.hpp>

#include "qorm/cli/list.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::search {

/// Every match (or one page of at most --top), printed as "ID<tab>summary"
/// lines, a no-match notice, or the issue records as JSON.
boost::asio::awaitable<void> run(const Context& ctx, cli::SearchArgs args, ConfigChoice choice);

}  // namespace qorm::commands::search
