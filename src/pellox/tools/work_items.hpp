#pragma once
// The argument records and tool bodies of the work-item tools. Each record is read
// from a call's arguments and publishes its input schema and log summary from
// one field table (work_items_args.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "pellox/tools/call.hpp"

namespace pellox::tools::work_items {

struct ListWorkItemsArgs {
    std::string issue_id;
};
const base::json::RecordSpec& json_record(const ListWorkItemsArgs*);

struct AddWorkItemArgs {
    std::string issue_id;
    std::uint32_t minutes;
    std::string description;
};
const base::json::RecordSpec& json_record(const AddWorkItemArgs*);

struct DeleteWorkItemArgs {
    std::string issue_id;
    std::string work_item_id;
};
const base::json::RecordSpec& json_record(const DeleteWorkItemArgs*);

/// `list_work_items`
boost::asio::awaitable<std::string> list_work_items(const CallContext& call, ListWorkItemsArgs args);
/// `add_work_item`
boost::asio::awaitable<std::string> add_work_item(const CallContext& call, AddWorkItemArgs args);
/// `delete_work_item`
boost::asio::awaitable<std::string> delete_work_item(const CallContext& call, DeleteWorkItemArgs args);

}  // namespace pellox::tools::work_items
