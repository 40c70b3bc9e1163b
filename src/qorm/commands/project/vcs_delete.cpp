/*
 * Deletes one VCS processor, named by project and id, or describes the request in a dry run. The
 * dry run returns before the delete call is made. A real run reports only once the awaited call
 * has come back, so a failure thrown there skips the success message.
 */
#include <fmt/format.h>

#include "net/in_context.hpp"
#include "qorm/commands/project/project.hpp"
#include "quarnet/api/vcs.hpp"

namespace qorm::commands::project::vcs_delete {

boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectVcsDeleteArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    const auto report = ctx.mutation(args.json);
    if (report.dry_run()) {
        // The payload argument is nullptr because this request carries no body.
        emit_dry_run_mutation(ctx, args.json, "vcs-delete", args.short_name,
                              fmt::format("DELETE /api/admin/projects/<{}>/plugins/vcsIntegrationSettings/processors/{}",
                                          args.short_name, args.id),
                              nullptr);
        co_return;
    }
    co_await net::in_context(quarnet::api::delete_project_vcs_processor(client, args.short_name, args.id),
                             [&] { return fmt::format("delete VCS processor {} for {}", args.id, args.short_name); });
    // No processor comes back from the call, so both the sentence and the envelope are built from
    // the arguments.
    report.done(fmt::format("Deleted VCS processor {} from {}.", args.id, args.short_name),
                presentation::Envelope::about("project", args.short_name, "vcs-delete").add("id", args.id));
}

}  // namespace qorm::commands::project::vcs_delete
