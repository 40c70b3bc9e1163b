// The bodies of the work-item tools.

#include "pellox/tools/work_items.hpp"

namespace pellox::tools::work_items {

boost::asio::awaitable<std::string> list_work_items(const CallContext& call, ListWorkItemsArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> add_work_item(const CallContext& call, AddWorkItemArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> delete_work_item(const CallContext& call, DeleteWorkItemArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

}  // namespace pellox::tools::work_items
