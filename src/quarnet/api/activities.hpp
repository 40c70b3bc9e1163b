#pragma once
// An issue's history: its activity entries, filtered by category and an
// optional time window, capped at a number of entries.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarnet/client.hpp"
#include "quarnet/models/activity.hpp"

namespace quarnet::api {

/// The categories the history command asks for when the user names none.
inline constexpr std::array<std::string_view, 11> kDefaultActivityCategories = {
    "IssueCreatedCategory", "CustomFieldCategory", "SummaryCategory", "DescriptionCategory",
    "IssueProjectCategory", "CommentsCategory",    "LinksCategory",   "TagsCategory",
    "SprintCategory",       "AttachmentsCategory", "WorkItemCategory",
};

/// At most `limit` history entries of the issue, oldest first as the
/// tracker sends them. `categories` (none: no filter) travel as one
/// comma-joined value; `start` and `end` are epoch milliseconds. Pages of 100
/// are read until a short page or until `limit` entries are in hand, so a
/// limit of 0 still reads one page.
boost::asio::awaitable<std::vector<models::Activity>> list_issue_activities(
    const client::Client& client, std::string issue_id, std::vector<std::string> categories,
    std::optional<std::int64_t> start, std::optional<std::int64_t> end, std::size_t limit);

}  // namespace quarnet::api
