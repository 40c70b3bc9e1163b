#pragma once
// `qorm issue link` and `qorm issue unlink`: one command to the source
// issue naming the target, its verb resolved from the tracker's link types.

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"
#include "quarnet/models/link.hpp"

namespace qorm::commands::issue::link {

/// `issue link` with `unlink` off, `issue unlink` with it on.
boost::asio::awaitable<void> run_link(const Context& ctx, const lundra::Config& config, cli::IssueLinkArgs args,
                                      bool unlink);

/// The command-language verb that `link_type` (trimmed, ASCII case ignored)
/// names: any type's verb first, in list order, as the tracker spells it;
/// else the first type of that name, by its outward verb or else its name in
/// lower case. Fails listing the outward verbs when nothing matches.
std::string resolve_link_verb(std::string_view link_type, const std::vector<quarnet::models::IssueLinkType>& types);

}  // namespace qorm::commands::issue::link
