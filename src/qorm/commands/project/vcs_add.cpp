/*
 * Creates one VCS processor on a project, or describes the request in a dry run. The mutation
 * report picks the path: a dry run builds a payload from the arguments and returns before the
 * create call, while a real run awaits that call and reports the processor it returns, as JSON or
 * as a sentence.
 */
#include <fmt/format.h>

#include "net/in_context.hpp"
#include "qorm/commands/project/project.hpp"
#include "quarnet/api/vcs.hpp"

namespace qorm::commands::project::vcs_add {

boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectVcsAddArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    // The option is negative but the payload and the API call take a positive flag, so it is
    // inverted once here for both.
    const bool enabled = !args.disabled;
    const auto report = ctx.mutation(args.json);
    if (report.dry_run()) {
        // What the user asked for, as typed: the server is named by its URL
        // because no lookup is made to find its id.
        base::json::Raw payload = base::json::Raw::object();
        payload["$type"] = "GiteaChangesProcessor";
        payload["server"] = base::json::Raw{{"url", args.server}};
        payload["path"] = args.path;
        payload["enabled"] = enabled;
        // An absent branch specification leaves the key out instead of sending an empty value.
        if (args.branch_spec) payload["branchSpecification"] = *args.branch_spec;
        emit_dry_run_mutation(
            ctx, args.json, "vcs-add", args.short_name,
            fmt::format("POST /api/admin/projects/<{}>/plugins/vcsIntegrationSettings/processors", args.short_name),
            payload);
        co_return;
    }
    // The lambda reads args by reference, which holds across the await because args is a by-value
    // parameter kept in the coroutine frame.
    const quarnet::models::VcsProcessor processor = co_await net::in_context(
        quarnet::api::create_project_vcs_processor(client, args.short_name, args.server, args.path, args.branch_spec,
                                                   enabled),
        [&] { return fmt::format("add VCS processor to {}", args.short_name); });
    if (report.json()) {
        report.json(base::json::to_value(processor));
        co_return;
    }
    report.done(fmt::format("Added VCS processor {} ({}) to {}.", processor.id, processor.path, args.short_name));
}

}  // namespace qorm::commands::project::vcs_add
