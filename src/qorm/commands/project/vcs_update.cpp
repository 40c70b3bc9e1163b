/*
 * Changes selected settings of one VCS processor, or describes the change in a dry run. The
 * settings are optional and are handed on as optionals, which keeps "not given" distinct from a
 * given value. The real run reports the processor returned by the update call, as JSON or as a
 * sentence.
 */
#include <fmt/format.h>

#include "net/in_context.hpp"
#include "qorm/commands/project/project.hpp"
#include "quarnet/api/vcs.hpp"

namespace qorm::commands::project::vcs_update {

boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectVcsUpdateArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    const auto report = ctx.mutation(args.json);
    if (report.dry_run()) {
        // Starts as an object so that a call with no settings still shows one, without any keys.
        base::json::Raw payload = base::json::Raw::object();
        // The test is for presence, not for truth: a given false is written as "enabled": false,
        // and an absent option writes no key.
        if (args.enabled) payload["enabled"] = *args.enabled;
        if (args.path) payload["path"] = *args.path;
        if (args.branch_spec) payload["branchSpecification"] = *args.branch_spec;
        emit_dry_run_mutation(ctx, args.json, "vcs-update", args.short_name,
                              fmt::format("POST /api/admin/projects/<{}>/plugins/vcsIntegrationSettings/processors/{}",
                                          args.short_name, args.id),
                              payload);
        co_return;
    }
    const quarnet::models::VcsProcessor processor = co_await net::in_context(
        quarnet::api::update_project_vcs_processor(client, args.short_name, args.id, args.path, args.branch_spec,
                                                   args.enabled),
        [&] { return fmt::format("update VCS processor {} for {}", args.id, args.short_name); });
    if (report.json()) {
        report.json(base::json::to_value(processor));
        co_return;
    }
    report.done(fmt::format("Updated VCS processor {} for {}.", processor.id, args.short_name));
}

}  // namespace qorm::commands::project::vcs_update
