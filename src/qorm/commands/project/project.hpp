#pragma once
// `qorm project`: the tracker's projects, their State values, and the VCS
// integration processors of one project (`qorm project vcs`).

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "qorm/cli/project.hpp"
#include "qorm/commands/context.hpp"
#include "quarnet/models/user.hpp"

namespace qorm::commands::project {

/// Routes the subcommands; each loads the configuration and builds its own
/// tracker client before anything else.
boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectCommands cmd, ConfigChoice choice);

/// "Full Name (login)", or whichever of the two is set; empty without a leader.
std::string leader_display(const std::optional<quarnet::models::User>& leader);

namespace list {
boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectListArgs args, ConfigChoice choice);
}

namespace show {
boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectShowArgs args, ConfigChoice choice);
}

namespace states {
boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectStatesArgs args, ConfigChoice choice);
}

/// Routes `qorm project vcs`.
boost::asio::awaitable<void> vcs(const Context& ctx, cli::ProjectVcsCommands cmd, ConfigChoice choice);

/// The dry-run report of a processor change: the request as it would go
/// out ("POST /api/admin/projects/<ABC>/..."), or with `json` its envelope.
void emit_dry_run_mutation(const Context& ctx, bool json, std::string_view action, std::string_view project,
                           std::string_view endpoint, const base::json::Raw& payload);

namespace vcs_list {
boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectVcsListArgs args, ConfigChoice choice);

/// The processor kind without its "...Processor" suffix ("Gitea" for
/// "GiteaChangesProcessor"); unchanged when no suffix leaves a name.
std::string_view short_processor_type(std::string_view type);
}  // namespace vcs_list

namespace vcs_show {
boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectVcsShowArgs args, ConfigChoice choice);
}

namespace vcs_add {
boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectVcsAddArgs args, ConfigChoice choice);
}

namespace vcs_update {
boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectVcsUpdateArgs args, ConfigChoice choice);
}

namespace vcs_delete {
boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectVcsDeleteArgs args, ConfigChoice choice);
}

}  // namespace qorm::commands::project
