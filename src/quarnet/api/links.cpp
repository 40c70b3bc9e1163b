/*
 * Lists, adds and removes the links of an issue by way of the link slots the tracker reports for
 * it. Adding and removing share one course: read the source issue's slots, let resolve_link_slot
 * match the verb, and put the id of that slot in the request path. When nothing matches, slot_for
 * throws the error worded by link_slot_not_found, and no change is sent. Slots are read afresh on
 * each call, and what is resolved points into that local list, which must stay alive until the
 * request has been built.
 */
#include "quarnet/api/links.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "quarnet/api/pages.hpp"
#include "quarnet/api/path.hpp"

namespace quarnet::api {
namespace {

constexpr std::string_view kLinkTypeFields = "name,localizedName,sourceToTarget,targetToSource,directed";
// The id is asked for because create_link and delete_link address the slot by it.
constexpr std::string_view kLinkSlotFields =
    "id,direction,linkType(name,localizedName,sourceToTarget,targetToSource,directed),issues(idReadable,summary)";

std::string slots_path(std::string_view issue_segment) {
    return fmt::format("/api/issues/{}/links?fields={}", issue_segment, kLinkSlotFields);
}

// Unset or empty text matches nothing, not even an empty verb.
bool names(const std::optional<std::string>& text, std::string_view verb) {
    return text && !text->empty() && base::text::equals_ignore_ascii_case(*text, verb);
}

/// The slot `verb` names, or the not-found error.
const models::IssueLink& slot_for(const std::vector<models::IssueLink>& slots, std::string_view verb) {
    // The result refers to an element of `slots`, so the caller must keep that vector alive and
    // unchanged while using it.
    const models::IssueLink* slot = resolve_link_slot(slots, verb);
    if (slot == nullptr) {
        throw link_slot_not_found(slots, verb);
    }
    return *slot;
}

}  // namespace

boost::asio::awaitable<std::vector<models::IssueLinkType>> list_link_types(const client::Client& client) {
    co_return co_await fetch_all_pages<models::IssueLinkType>(
        client, fmt::format("/api/issueLinkTypes?fields={}", kLinkTypeFields));
}

boost::asio::awaitable<std::vector<models::IssueLink>> fetch_link_slots(const client::Client& client,
                                                                        std::string issue_id) {
    co_return co_await fetch_all_pages<models::IssueLink>(client, slots_path(segment(issue_id, "issue id")));
}

boost::asio::awaitable<std::vector<models::IssueLinkSummary>> list_issue_links(const client::Client& client,
                                                                               std::string issue_id) {
    // The slots stay in this frame while the summaries copy what they need, so the result does not
    // depend on them.
    const std::vector<models::IssueLink> slots = co_await fetch_link_slots(client, std::move(issue_id));
    std::vector<models::IssueLinkSummary> summaries;
    for (const models::IssueLink& slot : slots) {
        if (slot.issues.empty()) {
            continue;
        }
        models::IssueLinkSummary summary;
        summary.link_type = slot.link_type.name;
        summary.direction = slot.direction.value_or("OUTWARD");
        summary.verb = slot.resolve_verb();
        for (const models::Issue& issue : slot.issues) {
            summary.targets.push_back(issue.id_readable);
        }
        summaries.push_back(std::move(summary));
    }
    co_return summaries;
}

const models::IssueLink* resolve_link_slot(const std::vector<models::IssueLink>& slots, std::string_view verb) {
    const std::string_view wanted = base::text::trim(verb);
    // The slot's own verb goes first because both directions of a type carry both texts. Take an
    // outward and an inward slot of a type with "blocks" and "is blocked by": if the inward slot's
    // own verb is "is blocked by", this pass finds it, while the next pass would stop at the
    // outward slot.
    for (const models::IssueLink& slot : slots) {
        if (names(slot.resolve_verb(), wanted)) {
            return &slot;
        }
    }
    for (const models::IssueLink& slot : slots) {
        if (names(slot.link_type.source_to_target, wanted) || names(slot.link_type.target_to_source, wanted)) {
            return &slot;
        }
    }
    // A type name says nothing about direction, so when a type has two slots the one listed first
    // is taken.
    for (const models::IssueLink& slot : slots) {
        const models::IssueLinkType& type = slot.link_type;
        if (base::text::equals_ignore_ascii_case(type.name, wanted) ||
            (type.localized_name && base::text::equals_ignore_ascii_case(*type.localized_name, wanted))) {
            return &slot;
        }
    }
    return nullptr;
}

ApiError link_slot_not_found(const std::vector<models::IssueLink>& slots, std::string_view verb) {
    std::vector<std::string> verbs;
    for (const models::IssueLink& slot : slots) {
        // Both texts of each type are collected, so a type with two slots contributes them twice
        // until the repeats are dropped below.
        for (const auto& text : {slot.link_type.source_to_target, slot.link_type.target_to_source}) {
            if (text && !text->empty()) {
                verbs.push_back(*text);
            }
        }
    }
    // Sorting has to come first, as std::unique drops only neighbouring repeats: "blocks",
    // "relates to", "blocks" ends as two verbs. The comparison is exact, so "Blocks" and "blocks"
    // would both be listed.
    std::sort(verbs.begin(), verbs.end());
    verbs.erase(std::unique(verbs.begin(), verbs.end()), verbs.end());
    const std::string available = verbs.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(verbs, ", "));
    return ApiError::invalid(fmt::format("link type '{}' not found; available verbs: {}", verb, available));
}

boost::asio::awaitable<void> create_link(const client::Client& client, std::string source_id, std::string verb,
                                         std::string target_id) {
    // Prepared once, because both the slot read and the POST path need it.
    const std::string source = segment(source_id, "issue id");
    const std::vector<models::IssueLink> slots = co_await fetch_all_pages<models::IssueLink>(client, slots_path(source));
    const models::IssueLink& slot = slot_for(slots, verb);
    base::json::Raw body = base::json::Raw::object();
    // The target travels in the JSON body, so it is sent as given; delete_link has it in the path
    // and passes it through segment.
    body["idReadable"] = target_id;
    co_await client.post_ignore(fmt::format("/api/issues/{}/links/{}/issues", source, segment(slot.id, "link slot id")),
                                std::move(body));
}

boost::asio::awaitable<void> delete_link(const client::Client& client, std::string source_id, std::string verb,
                                         std::string target_id) {
    const std::string source = segment(source_id, "issue id");
    // Both ids are prepared ahead of the slot read, so an error from either comes before any
    // request.
    const std::string target = segment(target_id, "target issue id");
    const std::vector<models::IssueLink> slots = co_await fetch_all_pages<models::IssueLink>(client, slots_path(source));
    const models::IssueLink& slot = slot_for(slots, verb);
    // The path names the slot as well as the target, so a link to the same issue through another
    // slot is not addressed.
    co_await client.delete_ignore(
        fmt::format("/api/issues/{}/links/{}/issues/{}", source, segment(slot.id, "link slot id"), target));
}

}  // namespace quarnet::api
