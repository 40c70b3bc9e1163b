/*
 * Builds the field tables that tie the JSON arguments of the issue tools to their C++ records.
 * Each function holds one table, in which an entry joins a member pointer to its JSON key, its
 * read and write rules, its description and, for some fields, a log entry. Overload resolution on
 * a pointer type selects the table, so the pointer's value is not used. Plain members are marked
 * required and always written, and std::optional members optional and omitted when absent; the two
 * must be changed together. Rules that span several fields are left to the tool bodies.
 */
#include "pellox/tools/issues.hpp"

namespace pellox::tools::issues {

using enum base::json::ReadRule;
using enum base::json::WriteRule;
using base::json::field;
namespace logged = base::json::logged;

// The parameter is unnamed because its type alone picks the overload; a null pointer of the right
// type is enough.
const base::json::RecordSpec& json_record(const SearchIssuesArgs*) {
    // A function-local static is built on the first call, once even if several threads arrive
    // together, and lives until the program ends. That is why a reference to it can be returned.
    // The record name is a separate string, so renaming the struct does not change it.
    static const auto spec = base::json::record<SearchIssuesArgs>("SearchIssuesArgs", {
        field<&SearchIssuesArgs::query>("query", optional, omitted_when_absent,
                            "YouTrack search query, e.g. `project: PROJ State: Open #Unresolved`.\nDefaults to all visible issues when empty.",
                            logged::value()),
        field<&SearchIssuesArgs::top>("top", optional, omitted_when_absent,
                            "Maximum number of issues to return.",
                            logged::value()),
        field<&SearchIssuesArgs::skip>("skip", optional, omitted_when_absent,
                            "Number of issues to skip (for paging).",
                            logged::value()),
    });
    return spec;
}

// Has the same single field as IssueIdArgs but is a type of its own, so its wording can change
// without touching the tools that share that record.
const base::json::RecordSpec& json_record(const GetIssueArgs*) {
    static const auto spec = base::json::record<GetIssueArgs>("GetIssueArgs", {
        field<&GetIssueArgs::issue_id>("issue_id", required, always,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.",
                            logged::value()),
    });
    return spec;
}

// The JSON keys equal the member names, but a log entry may carry another one: project_short_name
// is logged as `project`. The summary has no log entry, and the description is entered as
// `has_description` instead of by value.
const base::json::RecordSpec& json_record(const CreateIssueArgs*) {
    // Only the project and the summary are required. Required means that the key has to be there;
    // whether its text is blank is checked later, by the REST operation that create_issue calls.
    static const auto spec = base::json::record<CreateIssueArgs>("CreateIssueArgs", {
        field<&CreateIssueArgs::project_short_name>("project_short_name", required, always,
                            "Project short name the issue belongs to (e.g. `PROJ`).",
                            logged::value("project")),
        field<&CreateIssueArgs::summary>("summary", required, always,
                            "Issue summary (title)."),
        field<&CreateIssueArgs::description>("description", optional, omitted_when_absent,
                            "Issue description (Markdown).",
                            logged::given("has_description")),
        field<&CreateIssueArgs::issue_type>("issue_type", optional, omitted_when_absent,
                            "Optional issue Type (e.g. `Bug`, `Task`).",
                            logged::value()),
        field<&CreateIssueArgs::assignee>("assignee", optional, omitted_when_absent,
                            "Optional assignee login.",
                            logged::value()),
    });
    return spec;
}

// Both texts are optional, so a call carrying just issue_id is accepted by this table, and
// update_issue passes it on with two empty optionals. The log entries are named for presence,
// `has_summary` and `has_description`, which keeps the texts themselves out.
const base::json::RecordSpec& json_record(const UpdateIssueArgs*) {
    static const auto spec = base::json::record<UpdateIssueArgs>("UpdateIssueArgs", {
        field<&UpdateIssueArgs::issue_id>("issue_id", required, always,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.",
                            logged::value()),
        field<&UpdateIssueArgs::summary>("summary", optional, omitted_when_absent,
                            "New summary (title).",
                            logged::given("has_summary")),
        field<&UpdateIssueArgs::description>("description", optional, omitted_when_absent,
                            "New description (Markdown).",
                            logged::given("has_description")),
    });
    return spec;
}

// Kept apart from the other ID records because its description says more: it also admits draft IDs
// and warns that deletion cannot be undone. That warning is part of the text published to callers.
const base::json::RecordSpec& json_record(const DeleteIssueArgs*) {
    static const auto spec = base::json::record<DeleteIssueArgs>("DeleteIssueArgs", {
        field<&DeleteIssueArgs::issue_id>("issue_id", required, always,
                            "Issue ID to delete: a readable ID (e.g. `PROJ-123`), a database ID, or a\ndraft ID (e.g. `3-22`). Deletion is IRREVERSIBLE.",
                            logged::value()),
    });
    return spec;
}

// The description doubles as guidance on when to use this tool, since changes of state, assignee
// or priority have no tool body of their own among the issue tools. The examples are plain text
// and restrict nothing; apply_command forwards whatever command arrives.
const base::json::RecordSpec& json_record(const ApplyCommandArgs*) {
    static const auto spec = base::json::record<ApplyCommandArgs>("ApplyCommandArgs", {
        field<&ApplyCommandArgs::issue_id>("issue_id", required, always,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.",
                            logged::value()),
        field<&ApplyCommandArgs::command>("command", required, always,
                            "The YouTrack command to apply, e.g. `State Fixed`, `Assignee me`,\n`Priority Critical tag regression`, `Estimation 2h`. This is the way to\nchange state, assignee, priority, type, estimation, tags, and links.",
                            logged::value()),
    });
    return spec;
}

// An absent limit stays an empty optional here. get_activities turns it into 100, so the default
// lives there and not in this table.
const base::json::RecordSpec& json_record(const ActivitiesArgs*) {
    static const auto spec = base::json::record<ActivitiesArgs>("ActivitiesArgs", {
        field<&ActivitiesArgs::issue_id>("issue_id", required, always,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.",
                            logged::value()),
        field<&ActivitiesArgs::limit>("limit", optional, omitted_when_absent,
                            "Maximum number of activity entries to return.",
                            logged::value()),
    });
    return spec;
}

// Shared by the tools that list custom fields, attachments and links. A change to the key or the
// wording reaches all three, so the text must not speak of one of them.
const base::json::RecordSpec& json_record(const IssueIdArgs*) {
    static const auto spec = base::json::record<IssueIdArgs>("IssueIdArgs", {
        field<&IssueIdArgs::issue_id>("issue_id", required, always,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.",
                            logged::value()),
    });
    return spec;
}

// Both sources are optional here because a table entry describes one field and cannot say `exactly
// one of`. The descriptions state that rule for the caller, and resolve_upload_source enforces it.
const base::json::RecordSpec& json_record(const AddAttachmentArgs*) {
    // The path and the content are entered in the log by presence, as `from_path` and
    // `from_content`, so neither a local path nor the Base64 data is logged by value. The file
    // name is.
    static const auto spec = base::json::record<AddAttachmentArgs>("AddAttachmentArgs", {
        field<&AddAttachmentArgs::issue_id>("issue_id", required, always,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.",
                            logged::value()),
        field<&AddAttachmentArgs::file_path>("file_path", optional, omitted_when_absent,
                            "Path to a local file to upload (primary input). Mutually exclusive with\n`content`; provide exactly one. The file's name (and thus extension, from\nwhich YouTrack infers the MIME type) is taken from this path.",
                            logged::given("from_path")),
        field<&AddAttachmentArgs::content>("content", optional, omitted_when_absent,
                            "Base64-encoded file bytes to upload. Mutually exclusive with `file_path`;\nprovide exactly one. Requires `filename`.",
                            logged::given("from_content")),
        field<&AddAttachmentArgs::filename>("filename", optional, omitted_when_absent,
                            "File name to store the attachment under when uploading via `content`. Its\nextension drives the MIME type YouTrack infers. Required with `content`;\nignored for `file_path` (the path's own file name is used).",
                            logged::value()),
    });
    return spec;
}

// Serves both reading and deleting an attachment, so its wording has to fit either. The attachment
// is named together with its issue, and both IDs are required.
const base::json::RecordSpec& json_record(const AttachmentIdArgs*) {
    static const auto spec = base::json::record<AttachmentIdArgs>("AttachmentIdArgs", {
        field<&AttachmentIdArgs::issue_id>("issue_id", required, always,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.",
                            logged::value()),
        field<&AttachmentIdArgs::attachment_id>("attachment_id", required, always,
                            "The attachment's `id`, as returned by `list_issue_attachments`.",
                            logged::value()),
    });
    return spec;
}

// Query and issue_ids are both optional in the table, so a call with both or neither can be read;
// timeline_selector then refuses it. The remaining fields override single settings of
// TimelineConfig, under slightly different names there: start_date_field sets start_field, and
// due_date_field sets due_field.
const base::json::RecordSpec& json_record(const TimelineArgs*) {
    // The defaults quoted in these descriptions are text only. An absent field leaves the
    // TimelineConfig value in force, so a changed default there needs the matching wording here.
    // The field names, link verbs and minutes_per_day carry no log entry.
    static const auto spec = base::json::record<TimelineArgs>("TimelineArgs", {
        field<&TimelineArgs::query>("query", optional, omitted_when_absent,
                            "YouTrack search query selecting the issues to chart, e.g.\n`project: PROJ #Unresolved`. Provide exactly one of `query` or\n`issue_ids`.",
                            logged::value()),
        field<&TimelineArgs::issue_ids>("issue_ids", optional, omitted_when_absent,
                            "Explicit set of issue IDs to chart, in the order they should appear.\nProvide exactly one of `query` or `issue_ids`.",
                            logged::value()),
        field<&TimelineArgs::start_date_field>("start_date_field", optional, omitted_when_absent,
                            "Date custom field holding each bar's start (default `Start date`)."),
        field<&TimelineArgs::estimation_field>("estimation_field", optional, omitted_when_absent,
                            "Period custom field holding each bar's duration (default `Estimation`)."),
        field<&TimelineArgs::due_date_field>("due_date_field", optional, omitted_when_absent,
                            "Date custom field holding a stored end date, preferred over a computed\none (default `Due date`)."),
        field<&TimelineArgs::assignee_field>("assignee_field", optional, omitted_when_absent,
                            "People custom field used as each bar's owner (default `Assignee`)."),
        field<&TimelineArgs::dependency_link>("dependency_link", optional, omitted_when_absent,
                            "Dependency link verb; the issues a bar depends on (default `depends on`)."),
        field<&TimelineArgs::aggregation_link>("aggregation_link", optional, omitted_when_absent,
                            "Aggregation link verb; the parent/child rollup (default `parent for`)."),
        field<&TimelineArgs::minutes_per_day>("minutes_per_day", optional, omitted_when_absent,
                            "Working minutes per day, used to turn an estimation into calendar days\nwhen no stored end date exists (default `480`, i.e. 8h)."),
    });
    return spec;
}

// Shared by link_issues and remove_issue_link, so the same three values that made a link also name
// it for removal. Direction matters: issue_id is the source, and it is also the issue whose link
// counts are returned.
const base::json::RecordSpec& json_record(const LinkArgs*) {
    static const auto spec = base::json::record<LinkArgs>("LinkArgs", {
        field<&LinkArgs::issue_id>("issue_id", required, always,
                            "Source issue ID, either the readable ID (e.g. `PROJ-123`) or the\ndatabase ID.",
                            logged::value()),
        field<&LinkArgs::link_type>("link_type", required, always,
                            "Link type, identified by its inward/outward command verb (e.g.\n`depends on`, `parent for`, `relates to`) or the link-type display name.\nUse `list_link_types` to discover the available verbs.",
                            logged::value()),
        field<&LinkArgs::target_issue_id>("target_issue_id", required, always,
                            "Target issue ID the link points to.",
                            logged::value()),
    });
    return spec;
}

// Only the issue ID is required by the table. That at least one of the two dates or the estimation
// is present is checked by set_issue_schedule, which throws when all three are missing.
const base::json::RecordSpec& json_record(const SetScheduleArgs*) {
    // The dates are plain strings, and set_issue_schedule hands them on without parsing them. The
    // estimation is unsigned, so the record cannot hold a negative one. The defaults `Start date`
    // and `Due date` are repeated from that function and must be kept in step with it.
    static const auto spec = base::json::record<SetScheduleArgs>("SetScheduleArgs", {
        field<&SetScheduleArgs::issue_id>("issue_id", required, always,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.",
                            logged::value()),
        field<&SetScheduleArgs::start_date>("start_date", optional, omitted_when_absent,
                            "Start date as `yyyy-MM-dd`, written to the start-date field.",
                            logged::value()),
        field<&SetScheduleArgs::due_date>("due_date", optional, omitted_when_absent,
                            "Due date as `yyyy-MM-dd`, written to the due-date field.",
                            logged::value()),
        field<&SetScheduleArgs::estimation_minutes>("estimation_minutes", optional, omitted_when_absent,
                            "Estimation in minutes, written to the `Estimation` period field.",
                            logged::value()),
        field<&SetScheduleArgs::start_date_field>("start_date_field", optional, omitted_when_absent,
                            "Date custom field for the start date (default `Start date`)."),
        field<&SetScheduleArgs::due_date_field>("due_date_field", optional, omitted_when_absent,
                            "Date custom field for the due date (default `Due date`)."),
    });
    return spec;
}

}  // namespace pellox::tools::issues
