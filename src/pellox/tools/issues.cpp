// The bodies of the issue tools.

#include "pellox/tools/issues.hpp"

#include <utility>

#include "pellox/tools/util.hpp"
#include "quarnet/api/activities.hpp"
#include "quarnet/api/inspect.hpp"
#include "quarnet/api/issues.hpp"

namespace pellox::tools::issues {

boost::asio::awaitable<std::string> search_issues(const CallContext& call, SearchIssuesArgs args) {
    auto issues = co_await quarnet::api::fetch_issues_page(call.client, args.query.value_or(std::string()),
                                                           args.top, args.skip);
    co_return util::json(issues);
}

boost::asio::awaitable<std::string> get_issue(const CallContext& call, GetIssueArgs args) {
    auto inspect = co_await quarnet::api::inspect_issue(call.client, std::move(args.issue_id));
    co_return util::json(inspect);
}

boost::asio::awaitable<std::string> create_issue(const CallContext& call, CreateIssueArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> update_issue(const CallContext& call, UpdateIssueArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> delete_issue(const CallContext& call, DeleteIssueArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> apply_command(const CallContext& call, ApplyCommandArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> get_activities(const CallContext& call, ActivitiesArgs args) {
    // No category filter and no time window: the whole history up to the limit.
    auto activities = co_await quarnet::api::list_issue_activities(call.client, std::move(args.issue_id), {},
                                                                   std::nullopt, std::nullopt,
                                                                   args.limit.value_or(100));
    co_return util::json(activities);
}

boost::asio::awaitable<std::string> list_custom_fields(const CallContext& call, IssueIdArgs args) {
    auto fields = co_await quarnet::api::list_issue_custom_fields(call.client, std::move(args.issue_id));
    co_return util::json(fields);
}

boost::asio::awaitable<std::string> list_attachments(const CallContext& call, IssueIdArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> add_attachment(const CallContext& call, AddAttachmentArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> get_attachment(const CallContext& call, AttachmentIdArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> delete_attachment(const CallContext& call, AttachmentIdArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> list_link_types(const CallContext& call, NoArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> get_issue_timeline(const CallContext& call, TimelineArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> link_issues(const CallContext& call, LinkArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> remove_issue_link(const CallContext& call, LinkArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> list_issue_links(const CallContext& call, IssueIdArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> set_issue_schedule(const CallContext& call, SetScheduleArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

}  // namespace pellox::tools::issues
