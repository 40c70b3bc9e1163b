// The bodies of the issue tools.

#include "pellox/tools/issues.hpp"

namespace pellox::tools::issues {

boost::asio::awaitable<std::string> search_issues(const CallContext& call, SearchIssuesArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> get_issue(const CallContext& call, GetIssueArgs /*args*/) {
    not_available(call);
    co_return std::string();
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

boost::asio::awaitable<std::string> get_activities(const CallContext& call, ActivitiesArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> list_custom_fields(const CallContext& call, IssueIdArgs /*args*/) {
    not_available(call);
    co_return std::string();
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
