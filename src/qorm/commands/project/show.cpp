/*
 * Looks up one project by its short name and prints it as JSON or as labelled lines.
 */
#include "qorm/commands/project/project.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/projects.hpp"

namespace qorm::commands::project::show {

boost::asio::awaitable<void> run(const Context& ctx, cli::ProjectShowArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    // The lookup's own error ("project '{}' not found") says it all.
    const quarnet::models::Project project = co_await quarnet::api::get_project(client, args.short_name);
    if (args.json) {
        presentation::print_json(ctx.out, project);
        co_return;
    }
    // The labels are padded so that the values line up; a longer label means padding all of them
    // again. A project without a leader keeps its line, with an empty value.
    ctx.out.print("short name:  {}\n"
                  "name:        {}\n"
                  "id:          {}\n"
                  "archived:    {}\n"
                  "leader:      {}\n"
                  "description: {}\n",
                  project.short_name, project.name, project.id, project.archived ? "yes" : "no",
                  leader_display(project.leader), project.description);
}

}  // namespace qorm::commands::project::show
