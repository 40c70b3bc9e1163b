#pragma once
// The argument records and tool bodies of the project tools. Each record is read
// from a call's arguments and publishes its input schema and log summary from
// one field table (projects_args.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "pellox/tools/call.hpp"
#include "pellox/tools/no_args.hpp"

namespace pellox::tools::projects {

using tools::NoArgs;

struct ProjectRefArgs {
    std::string short_name;
};
const base::json::RecordSpec& json_record(const ProjectRefArgs*);

/// `list_projects`
boost::asio::awaitable<std::string> list_projects(const CallContext& call, NoArgs args);
/// `get_project`
boost::asio::awaitable<std::string> get_project(const CallContext& call, ProjectRefArgs args);
/// `list_project_states`
boost::asio::awaitable<std::string> list_states(const CallContext& call, ProjectRefArgs args);
/// `list_project_vcs_processors`
boost::asio::awaitable<std::string> list_vcs_processors(const CallContext& call, ProjectRefArgs args);

}  // namespace pellox::tools::projects
