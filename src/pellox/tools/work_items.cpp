// The bodies of the work-item tools.

#include "pellox/tools/work_items.hpp"

#include "pellox/tools/util.hpp"
#include "quarnet/api/work_items.hpp"

namespace pellox::tools::work_items {

boost::asio::awaitable<std::string> list_work_items(const CallContext& call, ListWorkItemsArgs args) {
    co_return util::json(co_await quarnet::api::list_work_items_full(call.client, std::move(args.issue_id)));
}

boost::asio::awaitable<std::string> add_work_item(const CallContext& call, AddWorkItemArgs args) {
    // `issue_id` is passed without a move because the reply below still needs it, while
    // `description` is not used again. If this call throws, the reply with `ok` is not built.
    co_await quarnet::api::add_work_item(call.client, args.issue_id, args.minutes, std::move(args.description));
    base::json::Raw out = base::json::Raw::object();
    out["ok"] = true;
    out["issue_id"] = args.issue_id;
    out["minutes"] = args.minutes;
    co_return util::json(out);
}

boost::asio::awaitable<std::string> delete_work_item(const CallContext& call, DeleteWorkItemArgs args) {
    // The reply carries only the work item's ID, so `issue_id` can be moved here but
    // `work_item_id` must stay intact.
    co_await quarnet::api::delete_work_item(call.client, std::move(args.issue_id), args.work_item_id);
    base::json::Raw out = base::json::Raw::object();
    out["ok"] = true;
    out["deleted_work_item_id"] = args.work_item_id;
    co_return util::json(out);
}

}  // namespace pellox::tools::work_items
