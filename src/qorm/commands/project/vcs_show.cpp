/*
 * Fetches one VCS processor by project and id and prints it in full, as JSON or as labelled lines.
 * It changes nothing on the tracker, so it has no mutation report and no dry run, and the JSON
 * option is read straight from the arguments.
 */
#include <fmt/format.h>

#include "net/in_context.hpp"
#include "qorm/commands/project/project.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/vcs.hpp"

namespace qorm::commands::project::vcs_show {

boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectVcsShowArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    const quarnet::models::VcsProcessor processor = co_await net::in_context(
        quarnet::api::get_project_vcs_processor(client, args.short_name, args.id),
        [&] { return fmt::format("show VCS processor {} for {}", args.id, args.short_name); });
    if (args.json) {
        presentation::print_json(ctx.out, processor);
        co_return;
    }
    // The type is printed in full here, whereas the list command shortens it. A disabled processor
    // reads "no", not the blank cell of the list table.
    ctx.out.print("id:                  {}\n"
                  "type:                {}\n"
                  "enabled:             {}\n"
                  "server url:          {}\n"
                  "server id:           {}\n"
                  "path:                {}\n"
                  "branch specification: {}\n"
                  "committers:          {}\n",
                  processor.id, processor.type, processor.enabled ? "yes" : "no", processor.server_url,
                  processor.server_id, processor.path, processor.branch_specification, processor.committers);
}

}  // namespace qorm::commands::project::vcs_show
