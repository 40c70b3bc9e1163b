/*
 * Fetches the tracker's projects and prints them as JSON, as a table, or as a short notice when
 * there are none.
 */
#include <vector>

#include "net/in_context.hpp"
#include "qorm/commands/project/project.hpp"
#include "qorm/presentation/output.hpp"
#include "qorm/presentation/table.hpp"
#include "quarnet/api/projects.hpp"

namespace qorm::commands::project::list {

boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectListArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    const std::vector<quarnet::models::Project> projects =
        co_await net::in_context(quarnet::api::list_projects(client), [] { return "list projects"; });
    // Handled before the empty case, so JSON readers get a document and not the notice.
    if (args.json) {
        presentation::print_json(ctx.out, projects);
        co_return;
    }
    if (projects.empty()) {
        ctx.out.line("No projects.");
        co_return;
    }
    presentation::Table table{{"SHORT NAME", "NAME", "LEADER", "ARCHIVED", "DESCRIPTION", "ID"}, {}};
    for (const auto& project : projects) {
        // Cells follow the headings by position. Only archived projects are marked; the others
        // leave that cell blank, so the marks stand out.
        table.rows.push_back({project.short_name, project.name, leader_display(project.leader),
                              project.archived ? "yes" : "", project.description, project.id});
    }
    presentation::print_table(ctx.out, table);
}

}  // namespace qorm::commands::project::list
