#pragma once
// The argument records and tool bodies of the agile-board tools. Each record is read
// from a call's arguments and publishes its input schema and log summary from
// one field table (agile_args.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "pellox/tools/call.hpp"
#include "pellox/tools/no_args.hpp"

namespace pellox::tools::agile {

using tools::NoArgs;

struct ListSprintsArgs {
    std::string board_name;
};
const base::json::RecordSpec& json_record(const ListSprintsArgs*);

struct SetSprintArgs {
    std::string issue_id;
    std::string board_name;
    std::string sprint_name;
};
const base::json::RecordSpec& json_record(const SetSprintArgs*);

/// `list_boards`
boost::asio::awaitable<std::string> list_boards(const CallContext& call, NoArgs args);
/// `list_sprints`
boost::asio::awaitable<std::string> list_sprints(const CallContext& call, ListSprintsArgs args);
/// `set_issue_sprint`
boost::asio::awaitable<std::string> set_issue_sprint(const CallContext& call, SetSprintArgs args);

}  // namespace pellox::tools::agile
