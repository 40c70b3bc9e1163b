/*
 * Fetches the VCS processors of a project and prints them as JSON or as a table with shortened
 * type names. The optional enabled filter runs on the fetched list, before the output format is
 * chosen, so both formats show the same processors.
 */
#include <vector>

#include <fmt/format.h>

#include "net/in_context.hpp"
#include "qorm/commands/project/project.hpp"
#include "qorm/presentation/output.hpp"
#include "qorm/presentation/table.hpp"
#include "quarnet/api/vcs.hpp"

namespace qorm::commands::project::vcs_list {

// Strips the first matching suffix, tried from longest to shortest: "GiteaChangesProcessor"
// becomes "Gitea". With "Processor" first, the same name would stop at "GiteaChanges". The result
// is a view into the argument's characters, so it must not outlive them.
std::string_view short_processor_type(std::string_view type) {
    for (const std::string_view suffix : {"ProjectVcsChangesProcessor", "VcsChangesProcessor", "ChangesProcessor",
                                          "Processor"}) {
        // The strict size test keeps the result from being empty: a bare "Processor" is returned
        // whole.
        if (type.size() > suffix.size() && type.ends_with(suffix)) return type.substr(0, type.size() - suffix.size());
    }
    return type;
}

boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectVcsListArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    std::vector<quarnet::models::VcsProcessor> processors =
        co_await net::in_context(quarnet::api::list_project_vcs_processors(client, args.short_name),
                                 [&] { return fmt::format("list VCS processors for {}", args.short_name); });
    if (args.enabled_only) std::erase_if(processors, [](const auto& processor) { return !processor.enabled; });
    // Tested before the empty check, so JSON output never turns into the plain-text notice.
    if (args.json) {
        presentation::print_json(ctx.out, processors);
        co_return;
    }
    if (processors.empty()) {
        ctx.out.line(fmt::format("No VCS integration configured for {}.", args.short_name));
        co_return;
    }
    presentation::Table table{{"ID", "SERVER URL", "PATH", "ENABLED", "TYPE"}, {}};
    for (const auto& processor : processors) {
        table.rows.push_back({processor.id, processor.server_url, processor.path, processor.enabled ? "yes" : "",
                              std::string(short_processor_type(processor.type))});
    }
    presentation::print_table(ctx.out, table);
}

}  // namespace qorm::commands::project::vcs_list
