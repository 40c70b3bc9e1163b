// The bodies of the project tools.

#include "pellox/tools/projects.hpp"

#include "base/json.hpp"
#include "pellox/tools/util.hpp"
#include "quarnet/api/projects.hpp"
#include "quarnet/api/vcs.hpp"

namespace pellox::tools::projects {

boost::asio::awaitable<std::string> list_projects(const CallContext& call, NoArgs /*args*/) {
    co_return util::json(co_await quarnet::api::list_projects(call.client));
}

boost::asio::awaitable<std::string> get_project(const CallContext& call, ProjectRefArgs args) {
    co_return util::json(co_await quarnet::api::get_project(call.client, std::move(args.short_name)));
}

boost::asio::awaitable<std::string> list_states(const CallContext& call, ProjectRefArgs args) {
    co_return util::json(co_await quarnet::api::list_project_states(call.client, std::move(args.short_name)));
}

// Every processor shows all eight keys, an empty `$type` and `serverId`
// included, which the command line's output leaves out.
boost::asio::awaitable<std::string> list_vcs_processors(const CallContext& call, ProjectRefArgs args) {
    const auto processors = co_await quarnet::api::list_project_vcs_processors(call.client, std::move(args.short_name));
    co_return util::json(base::json::to_value_every_key(processors));
}

}  // namespace pellox::tools::projects
