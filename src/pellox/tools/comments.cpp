// The bodies of the comment tools.

#include "pellox/tools/comments.hpp"

#include "pellox/tools/util.hpp"
#include "quarnet/api/commands.hpp"
#include "quarnet/api/inspect.hpp"

namespace pellox::tools::comments {

boost::asio::awaitable<std::string> list_comments(const CallContext& call, ListCommentsArgs args) {
    // The inspection's own warnings are dropped: a failed comments read is an empty list.
    auto inspection = co_await quarnet::api::inspect_issue(call.client, std::move(args.issue_id));
    co_return util::json(inspection.comments);
}

boost::asio::awaitable<std::string> add_comment(const CallContext& call, AddCommentArgs args) {
    co_await quarnet::api::add_comment(call.client, args.issue_id, std::move(args.text));
    base::json::Raw out = base::json::Raw::object();
    out["ok"] = true;
    out["issue_id"] = args.issue_id;
    co_return util::json(out);
}

}  // namespace pellox::tools::comments
