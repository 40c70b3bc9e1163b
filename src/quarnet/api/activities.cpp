/*
 * Reads an issue's history by building one request path and letting PagedRead walk it, gathering
 * rows until the pages end or the limit is reached. The coroutine owns its strings but holds the
 * client by reference, so the client must outlive the awaitable.
 */
#include "quarnet/api/activities.hpp"

#include <fmt/format.h>

#include "quarnet/api/pages.hpp"
#include "quarnet/api/path.hpp"

namespace quarnet::api {
namespace {

constexpr std::string_view kActivityFields =
    "id,timestamp,author(login,fullName),category(id),field(name,customField(name)),"
    "added(name,id,localizedName,shortName,text),removed(name,id,localizedName,shortName,text)";

}  // namespace

boost::asio::awaitable<std::vector<models::Activity>> list_issue_activities(
    const client::Client& client, std::string issue_id, std::vector<std::string> categories,
    std::optional<std::int64_t> start, std::optional<std::int64_t> end, std::size_t limit) {
    std::string path = fmt::format("/api/issues/{}/activities?fields={}", segment(issue_id, "issue id"), kActivityFields);
    if (!categories.empty()) {
        // Joined first, then encoded as one value: each comma travels as %2C.
        path += "&categories=" + query_value(fmt::format("{}", fmt::join(categories, ",")), "categories");
    }
    // Presence is tested, not value, so a start of 0 is still sent.
    if (start) {
        path += fmt::format("&start={}", *start);
    }
    if (end) {
        path += fmt::format("&end={}", *end);
    }

    std::vector<models::Activity> rows;
    PagedRead<models::Activity> pages(client, std::move(path));
    do {
        append_page(client, rows, co_await pages.next());
    } while (pages.more() && rows.size() < limit);
    // Whole pages are appended, so rows can overshoot: pages of 100 and a limit of 150 gather 200,
    // cut here to 150.
    if (rows.size() > limit) {
        rows.resize(limit);
    }
    co_return rows;
}

}  // namespace quarnet::api
