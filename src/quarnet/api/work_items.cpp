/*
 * Builds the tracker's work-item requests and combines them into two larger operations. The
 * work-time check lists the issues matched by `for:me`, then reads their work items one issue
 * after another and sorts the outcomes into missing and unread. The daily sync runs up to three
 * writes against one issue and keeps a label for each that finished, so a failure partway still
 * tells what was done. All requests go through the caller's client, and nothing is kept between
 * calls.
 */
#include "quarnet/api/work_items.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "quarnet/api/commands.hpp"
#include "quarnet/api/error.hpp"
#include "quarnet/api/fields.hpp"
#include "quarnet/api/pages.hpp"
#include "quarnet/api/path.hpp"
#include "quarnet/api/records.hpp"

namespace quarnet::api {

namespace {

namespace log = base::log;

// `fields` goes into the query as it stands, so it must already be fit for a URL; the callers here
// pass only literals.
std::string work_items_path(std::string_view issue_id, std::string_view fields) {
    return fmt::format("/api/issues/{}/timeTracking/workItems?fields={}", segment(issue_id, "issue id"), fields);
}

}  // namespace

boost::asio::awaitable<void> add_work_item(const client::Client& client, std::string issue_id,
                                           std::uint32_t minutes, std::string description) {
    // The checks run when the coroutine is awaited, not when it is called.
    if (minutes == 0) {
        throw ApiError::invalid("minutes must be positive");
    }
    if (description.empty()) {
        throw ApiError::invalid("description is required");
    }
    auto path = work_items_path(issue_id, "date,duration(minutes),author(login),text");
    base::json::Raw body = base::json::Raw::object();
    body["duration"] = base::json::Raw::object();
    // The whole time goes out in minutes: 90 is sent as "90m", not split into hours.
    body["duration"]["presentation"] = fmt::format("{}m", minutes);
    body["text"] = std::move(description);
    // A failure here does not prove that nothing was logged, since the answer can be lost after
    // the tracker has acted; calling again may log the time twice.
    co_await client.post_ignore(std::move(path), std::move(body));
}

boost::asio::awaitable<std::vector<models::WorkItemFull>> list_work_items_full(const client::Client& client,
                                                                               std::string issue_id) {
    co_return co_await fetch_all_pages<models::WorkItemFull>(
        client, work_items_path(issue_id, "id,date,duration(minutes,presentation),author(login,fullName),text"));
}

boost::asio::awaitable<void> delete_work_item(const client::Client& client, std::string issue_id,
                                              std::string work_item_id) {
    auto path = fmt::format("/api/issues/{}/timeTracking/workItems/{}", segment(issue_id, "issue id"),
                            segment(work_item_id, "work item id"));
    co_await client.delete_ignore(std::move(path));
}

boost::asio::awaitable<WorkCheck> check_work(const client::Client& client, std::int64_t start, std::int64_t end) {
    const auto issues =
        co_await fetch_all_pages<AssignedIssue>(client, "/api/issues?fields=idReadable,summary,updated&query=for:me");
    WorkCheck result;
    for (const auto& issue : issues) {
        // Stays empty only when the read fails. An issue with no work items gives an empty list
        // instead, and counts as missing.
        std::optional<std::vector<WorkItemDateOnly>> items;
        std::string error;
        // ReadBoundError is itself a base::Error, so its handler has to come first, or a passed
        // bound would be booked as one unread issue.
        try {
            items = co_await fetch_all_pages<WorkItemDateOnly>(client, work_items_path(issue.id_readable, "date"));
        } catch (const client::ReadBoundError&) {
            throw;  // not this issue's failure: the check ends
        } catch (const base::Error& e) {
            error = e.what();
        }
        if (!items) {
            log::warn("quarnet::api", "could not fetch work items for issue; skipping",
                      {{"issue", issue.id_readable}, {"error", error}});
            // `error` is moved only here, after the log line has used it.
            result.unread.push_back({issue.id_readable, issue.summary, std::move(error)});
            continue;
        }
        // With start 1000 and end 2000, an item dated 1000 counts and one dated 2000 does not. If
        // start is not below end, no item matches and each issue that was read is missing.
        const bool worked =
            std::any_of(items->begin(), items->end(), [&](const auto& item) { return start <= item.date && item.date < end; });
        if (!worked) {
            result.missing.push_back(fmt::format("{}: {}", issue.id_readable, issue.summary));
        }
    }
    co_return result;
}

boost::asio::awaitable<std::vector<std::string>> daily_sync(const client::Client& client, std::string issue_id,
                                                            std::uint32_t minutes, std::string work_text,
                                                            std::string comment, std::string state) {
    std::vector<std::string> completed;
    // The argument checks stand inside the try, so bad arguments also surface as a
    // DailySyncFailure, with no labels.
    try {
        if (minutes == 0 && comment.empty() && state.empty()) {
            throw ApiError::invalid("nothing to do: provide --minutes, --comment, or --state");
        }
        if (minutes != 0) {
            // Without `work_text` the comment serves twice: as the work item's text here and as a
            // comment of its own below.
            const std::string& text = !work_text.empty() ? work_text : comment;
            if (text.empty()) {
                throw ApiError::invalid("work log requires --work or --comment when --minutes is set");
            }
            co_await add_work_item(client, issue_id, minutes, text);
            // Added only after the await returns, so a step that threw is not listed as done.
            completed.push_back(fmt::format("logged {} minutes", minutes));
        }
        if (!comment.empty()) {
            co_await add_comment(client, issue_id, comment);
            completed.emplace_back("added comment");
        }
        if (!state.empty()) {
            co_await update_state(client, issue_id, state);
            completed.push_back(fmt::format("set state to {}", state));
        }
    } catch (const base::Error&) {
        throw DailySyncFailure(std::move(completed), std::current_exception());
    }
    co_return completed;
}

}  // namespace quarnet::api
