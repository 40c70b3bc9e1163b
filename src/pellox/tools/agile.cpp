// The bodies of the agile-board tools.

#include "pellox/tools/agile.hpp"

namespace pellox::tools::agile {

boost::asio::awaitable<std::string> list_boards(const CallContext& call, NoArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> list_sprints(const CallContext& call, ListSprintsArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> set_issue_sprint(const CallContext& call, SetSprintArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

}  // namespace pellox::tools::agile
