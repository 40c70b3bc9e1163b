/*
 * Fetches the State values of one project and prints them as JSON, as a table, or as a notice that
 * names the project when there are none.
 */
#include <vector>

#include <fmt/format.h>

#include "net/in_context.hpp"
#include "qorm/commands/project/project.hpp"
#include "qorm/presentation/output.hpp"
#include "qorm/presentation/table.hpp"
#include "quarnet/api/projects.hpp"

namespace qorm::commands::project::states {

boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectStatesArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    const std::vector<quarnet::models::BundleValue> values =
        co_await net::in_context(quarnet::api::list_project_states(client, args.short_name),
                                 [&] { return fmt::format("list states for {}", args.short_name); });
    // Comes before the empty check, so JSON output stays JSON without any values.
    if (args.json) {
        presentation::print_json(ctx.out, values);
        co_return;
    }
    if (values.empty()) {
        ctx.out.line(fmt::format("No State values defined for {}.", args.short_name));
        co_return;
    }
    presentation::Table table{{"STATE", "RESOLVED", "DESCRIPTION"}, {}};
    for (const auto& value : values) {
        table.rows.push_back({value.name, value.is_resolved ? "yes" : "", value.description});
    }
    presentation::print_table(ctx.out, table);
}

}  // namespace qorm::commands::project::states
