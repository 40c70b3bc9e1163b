/*
 * Gathers an issue and the lists that belong to it into one result, with requests that run
 * strictly one after another. The issue is read first and without a handler, so its failure ends
 * the call before anything else is asked for. Each later read has its own handler, which passes a
 * ClientError to tolerate and lets the next read go ahead. Links are fetched as raw entries and
 * converted afterwards by add_links, which keeps a bad entry apart from a failed request.
 */
#include "quarnet/api/inspect.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "quarnet/api/boards.hpp"
#include "quarnet/api/pages.hpp"
#include "quarnet/api/path.hpp"

namespace quarnet::api {
namespace {

namespace log = base::log;

constexpr std::string_view kIssueFields =
    "idReadable,summary,description,customFields(name,value(login,fullName,presentation,name,minutes))";
constexpr std::string_view kCommentFields = "id,created,updated,text,author(login,fullName)";
constexpr std::string_view kWorkItemFields = "date,duration(minutes,presentation),author(login,fullName),text";
constexpr std::string_view kLinkFields =
    "direction,linkType(name,localizedName,sourceToTarget,targetToSource,directed),issues(idReadable,summary,resolved)";

/// Records a tolerated failure in the result and in the log.
void tolerate(models::IssueInspect& result, const std::string& issue_id, std::string_view part,
              std::string_view message, const std::exception& error) {
    // The warning gets the short part name and the error, while the log line gets the longer
    // message and the issue id.
    result.warnings.push_back(fmt::format("{}: {}", part, error.what()));
    log::warn("quarnet::api", message, {{"issue", issue_id}, {"error", error.what()}});
}

/// Each entry read on its own, so that one odd entry costs only itself.
void add_links(models::IssueInspect& result, const std::string& issue_id, const std::vector<base::json::Raw>& entries) {
    // The index counts from 0 over the received entries, skipped ones included: if the second of
    // three is unreadable, two links are kept and the warning names entry 1.
    for (std::size_t index = 0; index < entries.size(); ++index) {
        models::IssueLink link;
        try {
            link = base::json::read_value<models::IssueLink>(entries[index]);
        } catch (const base::json::ReadError& error) {
            result.warnings.push_back(fmt::format("links: skipped entry {}: {}", index, error.what()));
            log::warn("quarnet::api", "skipped an unreadable link entry of the issue",
                      {{"issue", issue_id}, {"error", error.what()}});
            continue;
        }
        // Filled in before resolve_verb is called, so the verb is worked out on a link that has a
        // direction.
        if (!link.direction) {
            link.direction = "OUTWARD";
        }
        link.verb = link.resolve_verb();
        result.links.push_back(std::move(link));
    }
}

}  // namespace

boost::asio::awaitable<models::IssueInspect> inspect_issue(const client::Client& client, std::string issue_id) {
    // Made once and used in the four paths built here; list_issue_sprints and the log lines get
    // the id as the caller gave it.
    const std::string issue = segment(issue_id, "issue id");
    models::IssueInspect result;
    result.issue = co_await client.get_json<models::Issue>(fmt::format("/api/issues/{}?fields={}", issue, kIssueFields));

    try {
        result.comments = co_await fetch_all_pages<models::IssueComment>(
            client, fmt::format("/api/issues/{}/comments?fields={}", issue, kCommentFields));
    } catch (const client::ClientError& error) {
        tolerate(result, issue_id, "comments", "could not read the issue's comments", error);
    }
    try {
        result.work_items = co_await fetch_all_pages<models::WorkItem>(
            client, fmt::format("/api/issues/{}/timeTracking/workItems?fields={}", issue, kWorkItemFields));
    } catch (const client::ClientError& error) {
        tolerate(result, issue_id, "work items", "could not read the issue's work items", error);
    }
    try {
        result.sprints = co_await list_issue_sprints(client, issue_id);
    } catch (const client::ClientError& error) {
        tolerate(result, issue_id, "sprints", "could not read the issue's sprints", error);
    }
    // Declared outside the try so that it is still there, and empty, after a failed read;
    // add_links then adds nothing.
    std::vector<base::json::Raw> entries;
    try {
        entries = co_await fetch_all_pages<base::json::Raw>(
            client, fmt::format("/api/issues/{}/links?fields={}", issue, kLinkFields));
    } catch (const client::ClientError& error) {
        tolerate(result, issue_id, "links", "could not read the issue's links", error);
    }
    add_links(result, issue_id, entries);
    co_return result;
}

}  // namespace quarnet::api
