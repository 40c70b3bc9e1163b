// The bodies of the project tools.

#include "pellox/tools/projects.hpp"

namespace pellox::tools::projects {

boost::asio::awaitable<std::string> list_projects(const CallContext& call, NoArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> get_project(const CallContext& call, ProjectRefArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> list_states(const CallContext& call, ProjectRefArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> list_vcs_processors(const CallContext& call, ProjectRefArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

}  // namespace pellox::tools::projects
