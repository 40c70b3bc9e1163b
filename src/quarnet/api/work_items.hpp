#pragma once
// Work items (time spent on an issue), the check for assigned issues without
// work in a time window, and the daily sync of one issue.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarnet/client.hpp"
#include "quarnet/models/work_item.hpp"

namespace quarnet::api {

/// Logs `minutes` ("{}m") with `description` on the issue; one POST, never
/// repeated. 0 minutes or an empty description fail with ApiError::invalid
/// before anything is sent.
boost::asio::awaitable<void> add_work_item(const client::Client& client, std::string issue_id,
                                           std::uint32_t minutes, std::string description);

/// Every work item of the issue, in the order received (paged).
boost::asio::awaitable<std::vector<models::WorkItemFull>> list_work_items_full(const client::Client& client,
                                                                               std::string issue_id);

/// One DELETE of the work item, never repeated.
boost::asio::awaitable<void> delete_work_item(const client::Client& client, std::string issue_id,
                                              std::string work_item_id);

/// An assigned issue whose work items could not be read: it is neither
/// missing nor cleared, and the caller has to say so.
struct UnreadWorkItems {
    std::string id_readable;
    std::string summary;
    /// The text of the read's error.
    std::string error;
};

struct WorkCheck {
    /// "{idReadable}: {summary}" for each assigned issue without a work item
    /// dated in the window, in the tracker's order.
    std::vector<std::string> missing;
    /// The issues whose work items could not be read, in the tracker's order.
    std::vector<UnreadWorkItems> unread;
};

/// Which issues assigned to the token's user have no work item (of any
/// author) dated in [start, end), both epoch milliseconds. Only the
/// listing of the issues can fail the check; a failed read of one issue's
/// work items is logged (WARN) and reported in `unread`.
boost::asio::awaitable<WorkCheck> check_work(const client::Client& client, std::int64_t start, std::int64_t end);

/// Logs work (when `minutes` is not 0, with `work_text` or else `comment` as
/// its text), posts `comment` (when not empty) and sets the state (when not
/// empty), in that order, stopping at the first failure. Returns the labels
/// of the steps done; a failure is a DailySyncFailure carrying the labels
/// done before it (nothing already done is undone).
boost::asio::awaitable<std::vector<std::string>> daily_sync(const client::Client& client, std::string issue_id,
                                                            std::uint32_t minutes, std::string work_text,
                                                            std::string comment, std::string state);

}  // namespace quarnet::api
