#pragma once
// The dependency timeline: schedule rows for a set of issues, with start,
// estimation, end (stored due date, or start plus the estimation in working
// days), assignee, dependencies and the parent/child hierarchy. Which custom
// fields and link verbs carry these comes from a TimelineConfig.

#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarnet/api/records.hpp"
#include "quarnet/client.hpp"
#include "quarnet/models/inspect.hpp"

namespace quarnet::api {

/// Which issues a timeline covers.
struct TimelineSelector {
    /// Readable ids, used unchanged and in order (repeats read again).
    struct Ids {
        std::vector<std::string> ids;
    };
    /// A tracker query; its matches in the tracker's order.
    struct Query {
        std::string text;
    };
    std::variant<Ids, Query> choice;
};

/// The readable ids a selector names: the given list, or every match of the
/// query read page by page.
boost::asio::awaitable<std::vector<std::string>> resolve_timeline_ids(const client::Client& client,
                                                                      TimelineSelector selector);

/// One entry per selected issue, in selection order, each issue read on its
/// own. Any failed read fails the whole timeline.
boost::asio::awaitable<models::Timeline> build_timeline(const client::Client& client, TimelineSelector selector,
                                                        models::TimelineConfig config);

/// One issue as a timeline row. Never fails: a missing or unreadable field
/// leaves its part of the row empty, and an end that would not fit in
/// epoch milliseconds is left out.
models::TimelineEntry timeline_entry_from_issue(const RawTimelineIssue& issue, const models::TimelineConfig& config);

}  // namespace quarnet::api
