/*
 * Searches for issues and adds the sprints of each with a request of its own, so a result of 50
 * issues takes at least 50 more reads. fetch_bare_page makes one request and checks its size, and
 * fetch_issues_page puts fill_sprints on top of it. fetch_issues takes that route when a limit is
 * given and otherwise collects the whole search before reading sprints. fetch_issues_all
 * alternates between a page and its sprints, logging as it goes. The custom fields of an issue are
 * read separately, by a single request.
 */
#include "quarnet/api/issues.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "quarnet/api/pages.hpp"
#include "quarnet/api/path.hpp"
#include "quarnet/api/records.hpp"

namespace quarnet::api {

namespace {

namespace log = base::log;

// idReadable is needed by the code as well as the caller: fill_sprints builds each sprint path
// from it.
constexpr std::string_view kIssueFields =
    "idReadable,summary,customFields(name,value(login,fullName,presentation,name)),assignee(fullName,login)";

// The path already has its "?", so paging parameters can be added to it with "&".
std::string search_path(std::string_view query) {
    return fmt::format("/api/issues?fields={}&query={}", kIssueFields, query_value(query, "query"));
}

// A sprint read that fails only costs the issue its sprints: the search
// result is still worth having. A read past its bound ends the search.
boost::asio::awaitable<void> fill_sprints(const client::Client& client, std::vector<models::Issue>& issues) {
    for (auto& issue : issues) {
        try {
            const auto path = fmt::format("/api/issues/{}/sprints?fields=id,name", segment(issue.id_readable, "issue id"));
            // Assigned only once the whole read has succeeded, so a failure part way never leaves
            // some of the sprints behind.
            issue.sprints = co_await fetch_all_pages<models::Sprint>(client, path);
        } catch (const client::ReadBoundError&) {
            throw;
        } catch (const base::Error& error) {
            log::warn("quarnet::api", "could not fetch sprints for issue; continuing",
                      {{"issue", issue.id_readable}, {"error", error.what()}});
        }
    }
}

// One page without its sprints; a page longer than asked fails before any
// sprint is read for it.
boost::asio::awaitable<std::vector<models::Issue>> fetch_bare_page(const client::Client& client,
                                                                   std::string_view query,
                                                                   std::optional<std::uint32_t> top,
                                                                   std::optional<std::uint32_t> skip) {
    auto path = search_path(query);
    if (top) {
        path += fmt::format("&$top={}", *top);
    }
    if (skip) {
        path += fmt::format("&$skip={}", *skip);
    }
    auto issues = co_await client.get_json<std::vector<models::Issue>>(path);
    // What a tracker makes of $top=0 is its own affair: there is no bound to hold it to.
    if (top && *top > 0) {
        check_page_size(path, issues.size(), *top);
    }
    co_return issues;
}

}  // namespace

boost::asio::awaitable<std::vector<models::Issue>> fetch_issues_page(const client::Client& client,
                                                                     std::string query,
                                                                     std::optional<std::uint32_t> top,
                                                                     std::optional<std::uint32_t> skip) {
    // The callee takes a view of `query`; that holds because `query` belongs to this frame and the
    // call is awaited here.
    auto issues = co_await fetch_bare_page(client, query, top, skip);
    co_await fill_sprints(client, issues);
    co_return issues;
}

boost::asio::awaitable<std::vector<models::Issue>> fetch_issues(const client::Client& client, std::string query,
                                                                std::optional<std::uint32_t> top) {
    // Tests whether a limit was given, not its value: a limit of 0 also goes out as a single
    // request with $top=0.
    if (top) {
        co_return co_await fetch_issues_page(client, std::move(query), top, std::nullopt);
    }
    auto issues = co_await fetch_all_pages<models::Issue>(client, search_path(query));
    co_await fill_sprints(client, issues);
    co_return issues;
}

boost::asio::awaitable<std::vector<models::Issue>> fetch_issues_all(const client::Client& client,
                                                                    std::string query) {
    std::vector<models::Issue> issues;
    PagedRead<models::Issue> pages(client, search_path(query));
    // `skip` only feeds the log line, since PagedRead is not given it and keeps its own position.
    // With pages of 100 the third page is logged with skip 200.
    for (std::uint32_t skip = 0; pages.more(); skip += kPageSize) {
        // Checked before its sprints are read: a repeated page would cost
        // a hundred sprint reads each time round.
        auto page = co_await pages.next();
        co_await fill_sprints(client, page);
        log::info("quarnet::api", "fetched issue page",
                  {{"skip", skip}, {"page_size", kPageSize}, {"page_len", page.size()}});
        // Comes last because the page is moved away here, and both the sprint reads and the logged
        // length need it intact.
        append_page(client, issues, std::move(page));
    }
    log::info("quarnet::api", "issue search complete", {{"total", issues.size()}});
    co_return issues;
}

boost::asio::awaitable<std::vector<models::CustomField>> list_issue_custom_fields(const client::Client& client,
                                                                                  std::string issue_id) {
    const auto path = fmt::format(
        "/api/issues/{}?fields=customFields(name,value($type,name,presentation,fullName,login,minutes,text))",
        segment(issue_id, "issue id"));
    auto reply = co_await client.get_json<CustomFieldsOnly>(path);
    // A member of a local is not moved implicitly on return, so without std::move the list would
    // be copied.
    co_return std::move(reply.custom_fields);
}

}  // namespace quarnet::api
