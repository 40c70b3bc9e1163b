// The bodies of the issue link tools and the link counts they answer with.

#include <cstdint>
#include <map>
#include <utility>

#include "pellox/tools/issues.hpp"
#include "pellox/tools/util.hpp"
#include "quarnet/api/links.hpp"

namespace pellox::tools::issues {
namespace {

// The change's arguments as the caller sent them, then the counts read after it.
boost::asio::awaitable<std::string> link_result(const CallContext& call, const LinkArgs& args) {
    base::json::Raw out = base::json::Raw::object();
    out["ok"] = true;
    out["issue_id"] = args.issue_id;
    out["link_type"] = args.link_type;
    out["target_issue_id"] = args.target_issue_id;
    // Read after the change, so the counts include its effect. If this read throws, the whole tool
    // call fails, although the link has already been created or removed by then.
    out["linkedIssueCounts"] = co_await linked_issue_counts(call.client, args.issue_id);
    co_return util::json(out);
}

}  // namespace

// Sums into the ordered map first and copies to JSON afterwards, so slots that share a key are
// merged: two `depends on` slots with 2 and 1 targets come out as one entry of 3.
base::json::Raw build_linked_issue_counts(const std::vector<quarnet::models::IssueLinkSummary>& summaries) {
    // std::string orders by unsigned bytes, so upper-case keys sort first.
    std::map<std::string, std::uint64_t> counts;
    for (const auto& summary : summaries) {
        // An empty verb is treated like an absent one; both fall back to link_type.
        const std::string& key = summary.verb && !summary.verb->empty() ? *summary.verb : summary.link_type;
        counts[key] += summary.targets.size();
    }
    base::json::Raw out = base::json::Raw::object();
    for (const auto& [key, count] : counts) {
        // A slot without targets still made a map entry, with the count 0. It is dropped here, so
        // a missing key means zero.
        if (count > 0) out[key] = count;
    }
    return out;
}

boost::asio::awaitable<base::json::Raw> linked_issue_counts(const quarnet::client::Client& client,
                                                            std::string issue_id) {
    co_return build_linked_issue_counts(co_await quarnet::api::list_issue_links(client, std::move(issue_id)));
}

boost::asio::awaitable<std::string> list_link_types(const CallContext& call, NoArgs /*args*/) {
    co_return util::json(co_await quarnet::api::list_link_types(call.client));
}

boost::asio::awaitable<std::string> list_issue_links(const CallContext& call, IssueIdArgs args) {
    co_return util::json(co_await quarnet::api::list_issue_links(call.client, std::move(args.issue_id)));
}

boost::asio::awaitable<std::string> link_issues(const CallContext& call, LinkArgs args) {
    // The arguments are not moved, because link_result reads all three again for the answer. An
    // exception here skips that answer, so `ok` is not reported for a link that failed.
    co_await quarnet::api::create_link(call.client, args.issue_id, args.link_type, args.target_issue_id);
    co_return co_await link_result(call, args);
}

boost::asio::awaitable<std::string> remove_issue_link(const CallContext& call, LinkArgs args) {
    // As in link_issues, the arguments stay intact for link_result, and the counts are read once
    // the deletion has returned.
    co_await quarnet::api::delete_link(call.client, args.issue_id, args.link_type, args.target_issue_id);
    co_return co_await link_result(call, args);
}

}  // namespace pellox::tools::issues
