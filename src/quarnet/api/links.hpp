#pragma once
// Issue links: the tracker's link types, an issue's link slots (one link
// type seen from the issue in one direction), and adding or removing a link
// named by a verb such as "depends on".
//
// A verb is resolved against the source issue's own slots, never against
// the tracker-wide link types, because the link paths name a slot id.

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarnet/api/error.hpp"
#include "quarnet/client.hpp"
#include "quarnet/models/inspect.hpp"
#include "quarnet/models/link.hpp"

namespace quarnet::api {

/// Every link type of the tracker, paged.
boost::asio::awaitable<std::vector<models::IssueLinkType>> list_link_types(const client::Client& client);

/// The link slots of one issue with their ids and linked issues (one read,
/// not paged). `verb` stays unset.
boost::asio::awaitable<std::vector<models::IssueLink>> fetch_link_slots(const client::Client& client,
                                                                        std::string issue_id);

/// One summary per slot that links at least one issue, in the tracker's
/// order; an absent direction reads "OUTWARD".
boost::asio::awaitable<std::vector<models::IssueLinkSummary>> list_issue_links(const client::Client& client,
                                                                               std::string issue_id);

/// The slot that `verb` (trimmed) names, compared without ASCII case, in
/// three passes that each stop at the first hit: the slot's own verb; the
/// type's outward then inward verb; the type's name then localized name.
/// Null when no slot matches. The pointer points into `slots`.
const models::IssueLink* resolve_link_slot(const std::vector<models::IssueLink>& slots, std::string_view verb);

/// "link type '{verb}' not found; available verbs: {...}" listing the
/// slots' verbs sorted and without repeats, or "(none)".
ApiError link_slot_not_found(const std::vector<models::IssueLink>& slots, std::string_view verb);

/// Links `target_id` to `source_id` through the slot `verb` names.
boost::asio::awaitable<void> create_link(const client::Client& client, std::string source_id, std::string verb,
                                         std::string target_id);

/// Removes the link to `target_id` from the slot of `source_id` that `verb` names.
boost::asio::awaitable<void> delete_link(const client::Client& client, std::string source_id, std::string verb,
                                         std::string target_id);

}  // namespace quarnet::api
