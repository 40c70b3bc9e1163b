// The one-line argument summaries that the tool runner logs. Free texts
// (titles, descriptions, contents, comment texts, uploads, paths) show only
// as flags.

#include "pellox/tools/issues.hpp"
#include "pellox/tools/comments.hpp"
#include "pellox/tools/work_items.hpp"
#include "pellox/tools/projects.hpp"
#include "pellox/tools/articles.hpp"
#include "pellox/tools/agile.hpp"
#include "pellox/tools/users.hpp"
#include "pellox/tools/util.hpp"

namespace pellox::tools::issues {

// Declared in the namespace of its argument type, so an unqualified log_summary(args) finds the
// right overload by argument-dependent lookup. The query is logged in full, as it selects issues
// and is not issue text.
std::string log_summary(const SearchIssuesArgs& args) {
    return util::Summary()
        .opt("query", args.query)
        .opt("top", args.top)
        .opt("skip", args.skip)
        .finish();
}

std::string log_summary(const GetIssueArgs& args) {
    return util::Summary()
        .add("issue_id", args.issue_id)
        .finish();
}

// The title is left out altogether; as a required field it would make a flag that says nothing.
// For the description, just its presence is passed on, so the text cannot reach the log line.
std::string log_summary(const CreateIssueArgs& args) {
    return util::Summary()
        .add("project", args.project_short_name)
        .opt("issue_type", args.issue_type)
        .opt("assignee", args.assignee)
        .flag("has_description", args.description.has_value())
        .finish();
}

// The flags tell which parts the call meant to change. They test presence, so a description sent
// as an empty string still gives has_description as true.
std::string log_summary(const UpdateIssueArgs& args) {
    return util::Summary()
        .add("issue_id", args.issue_id)
        .flag("has_summary", args.summary.has_value())
        .flag("has_description", args.description.has_value())
        .finish();
}

std::string log_summary(const DeleteIssueArgs& args) {
    return util::Summary()
        .add("issue_id", args.issue_id)
        .finish();
}

// The command goes in whole, since it is the one thing that tells what the call did to the issue.
std::string log_summary(const ApplyCommandArgs& args) {
    return util::Summary()
        .add("issue_id", args.issue_id)
        .add("command", args.command)
        .finish();
}

std::string log_summary(const ActivitiesArgs& args) {
    return util::Summary()
        .add("issue_id", args.issue_id)
        .opt("limit", args.limit)
        .finish();
}

std::string log_summary(const IssueIdArgs& args) {
    return util::Summary()
        .add("issue_id", args.issue_id)
        .finish();
}

// The file name is logged by value, but the path and the content are reduced to flags. Exactly one
// flag is true in a well-formed call; two equal flags mark a combination that
// resolve_upload_source refuses.
std::string log_summary(const AddAttachmentArgs& args) {
    return util::Summary()
        .add("issue_id", args.issue_id)
        .opt("filename", args.filename)
        .flag("from_path", args.file_path.has_value())
        .flag("from_content", args.content.has_value())
        .finish();
}

std::string log_summary(const AttachmentIdArgs& args) {
    return util::Summary()
        .add("issue_id", args.issue_id)
        .add("attachment_id", args.attachment_id)
        .finish();
}

// The IDs go through count and not opt, unlike the query. The field, link and minutes_per_day
// overrides are left out, so a chart that looks odd because of them cannot be explained from this
// line alone.
std::string log_summary(const TimelineArgs& args) {
    return util::Summary()
        .opt("query", args.query)
        .count("issue_ids", args.issue_ids)
        .finish();
}

// Logs the same three values for linking and for removing a link, because both tools take this
// record; the line itself does not say which of them ran.
std::string log_summary(const LinkArgs& args) {
    return util::Summary()
        .add("issue_id", args.issue_id)
        .add("link_type", args.link_type)
        .add("target_issue_id", args.target_issue_id)
        .finish();
}

// Dates and estimation are logged by value, being short settings and not free text. The custom
// field names are left out, so the line does not show when a date goes to a field other than the
// default.
std::string log_summary(const SetScheduleArgs& args) {
    return util::Summary()
        .add("issue_id", args.issue_id)
        .opt("start_date", args.start_date)
        .opt("due_date", args.due_date)
        .opt("estimation_minutes", args.estimation_minutes)
        .finish();
}

}  // namespace pellox::tools::issues

namespace pellox::tools::comments {

std::string log_summary(const ListCommentsArgs& args) {
    return util::Summary()
        .add("issue_id", args.issue_id)
        .finish();
}

// The text is tested with empty() and not for presence, so an empty comment gives false, while a
// single space already gives true.
std::string log_summary(const AddCommentArgs& args) {
    return util::Summary()
        .add("issue_id", args.issue_id)
        .flag("has_text", !args.text.empty())
        .finish();
}

}  // namespace pellox::tools::comments

namespace pellox::tools::work_items {

std::string log_summary(const ListWorkItemsArgs& args) {
    return util::Summary()
        .add("issue_id", args.issue_id)
        .finish();
}

// The minutes are logged by value and the description as a flag. As with comments, the flag tests
// for emptiness.
std::string log_summary(const AddWorkItemArgs& args) {
    return util::Summary()
        .add("issue_id", args.issue_id)
        .add("minutes", args.minutes)
        .flag("has_description", !args.description.empty())
        .finish();
}

std::string log_summary(const DeleteWorkItemArgs& args) {
    return util::Summary()
        .add("issue_id", args.issue_id)
        .add("work_item_id", args.work_item_id)
        .finish();
}

}  // namespace pellox::tools::work_items

namespace pellox::tools::projects {

std::string log_summary(const ProjectRefArgs& args) {
    return util::Summary()
        .add("short_name", args.short_name)
        .finish();
}

}  // namespace pellox::tools::projects

namespace pellox::tools::articles {

// The project's short name is logged under `project`, the same key that creating an issue uses, so
// one search of the log finds both.
std::string log_summary(const ListArticlesArgs& args) {
    return util::Summary()
        .opt("project", args.project_short_name)
        .opt("query", args.query)
        .opt("top", args.top)
        .finish();
}

// The member is called just id; the log key article_id keeps it apart from the issue IDs in other
// lines.
std::string log_summary(const ArticleIdArgs& args) {
    return util::Summary()
        .add("article_id", args.id)
        .finish();
}

std::string log_summary(const CreateArticleArgs& args) {
    return util::Summary()
        .add("project", args.project_short_name)
        .opt("parent_id", args.parent_id)
        .flag("has_content", args.content.has_value())
        .finish();
}

// Works like the summary for updating an issue: an article's new title and content show as flags
// that are true even for an empty string, as long as it was sent.
std::string log_summary(const UpdateArticleArgs& args) {
    return util::Summary()
        .add("article_id", args.id)
        .flag("has_summary", args.summary.has_value())
        .flag("has_content", args.content.has_value())
        .finish();
}

}  // namespace pellox::tools::articles

namespace pellox::tools::agile {

std::string log_summary(const ListSprintsArgs& args) {
    return util::Summary()
        .add("board", args.board_name)
        .finish();
}

// The board is logged along with the sprint, under the shorter keys `board` and `sprint`, so the
// line names the sprint together with the board it was given for.
std::string log_summary(const SetSprintArgs& args) {
    return util::Summary()
        .add("issue_id", args.issue_id)
        .add("board", args.board_name)
        .add("sprint", args.sprint_name)
        .finish();
}

}  // namespace pellox::tools::agile

namespace pellox::tools::users {

std::string log_summary(const ListUsersArgs& args) {
    return util::Summary()
        .opt("query", args.query)
        .opt("top", args.top)
        .finish();
}

std::string log_summary(const GetUserArgs& args) {
    return util::Summary()
        .add("login", args.login)
        .finish();
}

}  // namespace pellox::tools::users
