#pragma once
// The argument records and tool bodies of the issue tools. Each record is read
// from a call's arguments and publishes its input schema and log summary from
// one field table (issues_args.cpp).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "pellox/tools/call.hpp"
#include "pellox/tools/no_args.hpp"
#include "quarnet/api/attachments.hpp"
#include "quarnet/models/inspect.hpp"

namespace pellox::tools::issues {

struct SearchIssuesArgs {
    std::optional<std::string> query;
    std::optional<std::uint32_t> top;
    std::optional<std::uint32_t> skip;
};
const base::json::RecordSpec& json_record(const SearchIssuesArgs*);

struct GetIssueArgs {
    std::string issue_id;
};
const base::json::RecordSpec& json_record(const GetIssueArgs*);

struct CreateIssueArgs {
    std::string project_short_name;
    std::string summary;
    std::optional<std::string> description;
    std::optional<std::string> issue_type;
    std::optional<std::string> assignee;
};
const base::json::RecordSpec& json_record(const CreateIssueArgs*);

struct UpdateIssueArgs {
    std::string issue_id;
    std::optional<std::string> summary;
    std::optional<std::string> description;
};
const base::json::RecordSpec& json_record(const UpdateIssueArgs*);

struct DeleteIssueArgs {
    std::string issue_id;
};
const base::json::RecordSpec& json_record(const DeleteIssueArgs*);

struct ApplyCommandArgs {
    std::string issue_id;
    std::string command;
};
const base::json::RecordSpec& json_record(const ApplyCommandArgs*);

struct ActivitiesArgs {
    std::string issue_id;
    std::optional<std::uint32_t> limit;
};
const base::json::RecordSpec& json_record(const ActivitiesArgs*);

struct IssueIdArgs {
    std::string issue_id;
};
const base::json::RecordSpec& json_record(const IssueIdArgs*);

struct AddAttachmentArgs {
    std::string issue_id;
    std::optional<std::string> file_path;
    std::optional<std::string> content;
    std::optional<std::string> filename;
};
const base::json::RecordSpec& json_record(const AddAttachmentArgs*);

struct AttachmentIdArgs {
    std::string issue_id;
    std::string attachment_id;
};
const base::json::RecordSpec& json_record(const AttachmentIdArgs*);

using tools::NoArgs;

struct TimelineArgs {
    std::optional<std::string> query;
    std::optional<std::vector<std::string>> issue_ids;
    std::optional<std::string> start_date_field;
    std::optional<std::string> estimation_field;
    std::optional<std::string> due_date_field;
    std::optional<std::string> assignee_field;
    std::optional<std::string> dependency_link;
    std::optional<std::string> aggregation_link;
    std::optional<std::int64_t> minutes_per_day;
};
const base::json::RecordSpec& json_record(const TimelineArgs*);

struct LinkArgs {
    std::string issue_id;
    std::string link_type;
    std::string target_issue_id;
};
const base::json::RecordSpec& json_record(const LinkArgs*);

struct SetScheduleArgs {
    std::string issue_id;
    std::optional<std::string> start_date;
    std::optional<std::string> due_date;
    std::optional<std::uint32_t> estimation_minutes;
    std::optional<std::string> start_date_field;
    std::optional<std::string> due_date_field;
};
const base::json::RecordSpec& json_record(const SetScheduleArgs*);

/// The largest attachment an upload takes, from either source.
inline constexpr std::uint64_t max_attachment_bytes = quarnet::api::attachment_size_limit;

/// What `add_issue_attachment` uploads.
struct UploadSource {
    /// A file on the server's machine, exactly as given.
    struct Path {
        std::string path;
    };
    /// Bytes carried in the call, stored under `file_name` (a bare name).
    struct Bytes {
        std::string file_name;
        std::string bytes;
    };
    std::variant<Path, Bytes> choice;
};

/// The upload source the arguments name. Sends nothing and touches no file;
/// a bad combination, name or content fails with invalid params.
UploadSource resolve_upload_source(std::optional<std::string> file_path, std::optional<std::string> content,
                                   std::optional<std::string> filename);

/// Numbers the temporary folders of Base64 uploads, so that two uploads of
/// one process never share one.
extern std::atomic<std::uint64_t> TMP_SEQ;

/// Linked issues per verb (the type's name where a slot has no verb), keys
/// in byte order; a key with no issue is absent.
base::json::Raw build_linked_issue_counts(const std::vector<quarnet::models::IssueLinkSummary>& summaries);

/// build_linked_issue_counts over a fresh read of the issue's links.
boost::asio::awaitable<base::json::Raw> linked_issue_counts(const quarnet::client::Client& client,
                                                            std::string issue_id);

/// `search_issues`
boost::asio::awaitable<std::string> search_issues(const CallContext& call, SearchIssuesArgs args);
/// `get_issue`
boost::asio::awaitable<std::string> get_issue(const CallContext& call, GetIssueArgs args);
/// `create_issue`
boost::asio::awaitable<std::string> create_issue(const CallContext& call, CreateIssueArgs args);
/// `update_issue`
boost::asio::awaitable<std::string> update_issue(const CallContext& call, UpdateIssueArgs args);
/// `delete_issue`
boost::asio::awaitable<std::string> delete_issue(const CallContext& call, DeleteIssueArgs args);
/// `apply_command`
boost::asio::awaitable<std::string> apply_command(const CallContext& call, ApplyCommandArgs args);
/// `get_issue_activities`
boost::asio::awaitable<std::string> get_activities(const CallContext& call, ActivitiesArgs args);
/// `list_issue_custom_fields`
boost::asio::awaitable<std::string> list_custom_fields(const CallContext& call, IssueIdArgs args);
/// `list_issue_attachments`
boost::asio::awaitable<std::string> list_attachments(const CallContext& call, IssueIdArgs args);
/// `add_issue_attachment`
boost::asio::awaitable<std::string> add_attachment(const CallContext& call, AddAttachmentArgs args);
/// `get_issue_attachment`
boost::asio::awaitable<std::string> get_attachment(const CallContext& call, AttachmentIdArgs args);
/// `delete_issue_attachment`
boost::asio::awaitable<std::string> delete_attachment(const CallContext& call, AttachmentIdArgs args);
/// `list_link_types`
boost::asio::awaitable<std::string> list_link_types(const CallContext& call, NoArgs args);
/// `get_issue_timeline`
boost::asio::awaitable<std::string> get_issue_timeline(const CallContext& call, TimelineArgs args);
/// `link_issues`
boost::asio::awaitable<std::string> link_issues(const CallContext& call, LinkArgs args);
/// `remove_issue_link`
boost::asio::awaitable<std::string> remove_issue_link(const CallContext& call, LinkArgs args);
/// `list_issue_links`
boost::asio::awaitable<std::string> list_issue_links(const CallContext& call, IssueIdArgs args);
/// `set_issue_schedule`
boost::asio::awaitable<std::string> set_issue_schedule(const CallContext& call, SetScheduleArgs args);

}  // namespace pellox::tools::issues
