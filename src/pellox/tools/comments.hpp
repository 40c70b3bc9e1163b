#pragma once
// The argument records and tool bodies of the comment tools. Each record is read
// from a call's arguments and publishes its input schema and log summary from
// one field table (comments_args.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "pellox/tools/call.hpp"

namespace pellox::tools::comments {

struct ListCommentsArgs {
    std::string issue_id;
};
const base::json::RecordSpec& json_record(const ListCommentsArgs*);

struct AddCommentArgs {
    std::string issue_id;
    std::string text;
};
const base::json::RecordSpec& json_record(const AddCommentArgs*);

/// `list_comments`
boost::asio::awaitable<std::string> list_comments(const CallContext& call, ListCommentsArgs args);
/// `add_comment`
boost::asio::awaitable<std::string> add_comment(const CallContext& call, AddCommentArgs args);

}  // namespace pellox::tools::comments
