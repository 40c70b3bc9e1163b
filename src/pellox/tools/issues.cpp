// The bodies of the issue search, read, write and command tools.

#include "pellox/tools/issues.hpp"

#include <utility>

#include "pellox/tools/util.hpp"
#include "quarnet/api/activities.hpp"
#include "quarnet/api/commands.hpp"
#include "quarnet/api/create.hpp"
#include "quarnet/api/inspect.hpp"
#include "quarnet/api/issues.hpp"

namespace pellox::tools::issues {

// An absent query is sent as an empty string, while top and skip are handed on as optionals, so
// leaving them out stays distinct from sending 0.
boost::asio::awaitable<std::string> search_issues(const CallContext& call, SearchIssuesArgs args) {
    auto issues = co_await quarnet::api::fetch_issues_page(call.client, args.query.value_or(std::string()),
                                                           args.top, args.skip);
    co_return util::json(issues);
}

boost::asio::awaitable<std::string> get_issue(const CallContext& call, GetIssueArgs args) {
    auto inspect = co_await quarnet::api::inspect_issue(call.client, std::move(args.issue_id));
    co_return util::json(inspect);
}

// The request is filled by position, so the order here must follow its fields. Project and summary
// are both strings, and swapping them would still compile. An absent description becomes an empty
// string, whereas type and assignee stay optional.
boost::asio::awaitable<std::string> create_issue(const CallContext& call, CreateIssueArgs args) {
    // The blank checks live in the REST operation, so they come back as its errors.
    quarnet::api::CreateIssueRequest request{
        std::move(args.project_short_name), std::move(args.summary),
        std::move(args.description).value_or(std::string()), std::move(args.issue_type), std::move(args.assignee)};
    co_return util::json(co_await quarnet::api::create_issue(call.client, std::move(request)));
}

// Summary and description travel as optionals, which keeps a text that was not sent apart from one
// sent empty.
boost::asio::awaitable<std::string> update_issue(const CallContext& call, UpdateIssueArgs args) {
    co_return util::json(co_await quarnet::api::update_issue(call.client, std::move(args.issue_id),
                                                             std::move(args.summary), std::move(args.description)));
}

// The ID is not moved into the call because the answer repeats it. The answer is built by hand and
// is reached only when the deletion did not throw.
boost::asio::awaitable<std::string> delete_issue(const CallContext& call, DeleteIssueArgs args) {
    co_await quarnet::api::delete_issue(call.client, args.issue_id);
    base::json::Raw out = base::json::Raw::object();
    out["ok"] = true;
    out["deleted_issue_id"] = args.issue_id;
    co_return util::json(out);
}

// Sends the command text unchanged and echoes it back. The echo is the caller's own input, not the
// issue's state after the command.
boost::asio::awaitable<std::string> apply_command(const CallContext& call, ApplyCommandArgs args) {
    co_await quarnet::api::apply_command_one(call.client, args.issue_id, args.command);
    base::json::Raw out = base::json::Raw::object();
    out["ok"] = true;
    out["issue_id"] = args.issue_id;
    out["command"] = args.command;
    co_return util::json(out);
}

boost::asio::awaitable<std::string> get_activities(const CallContext& call, ActivitiesArgs args) {
    // No category filter and no time window: the whole history up to the limit.
    auto activities = co_await quarnet::api::list_issue_activities(call.client, std::move(args.issue_id), {},
                                                                   std::nullopt, std::nullopt,
                                                                   args.limit.value_or(100));
    co_return util::json(activities);
}

// The ID can be moved here, since the answer holds just the fields that were read and does not
// repeat it.
boost::asio::awaitable<std::string> list_custom_fields(const CallContext& call, IssueIdArgs args) {
    auto fields = co_await quarnet::api::list_issue_custom_fields(call.client, std::move(args.issue_id));
    co_return util::json(fields);
}

}  // namespace pellox::tools::issues
