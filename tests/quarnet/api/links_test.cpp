/*
 * Checks how a verb picks one of an issue's link slots, and what is then sent to the tracker. The
 * resolution itself runs on plain slots in memory. The reads and changes run through a session
 * whose fake tracker records the requests: a change first fetches the issue's slots, resolves the
 * verb among them and then posts to or deletes from the slot found, so a link change is two
 * requests in that order. An unknown verb has to fail before the second request, an unusable id
 * before the first.
 */
#include "quarnet/api/links.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/tracker_session.hpp"

namespace {

using quarnet::api::ApiError;
using quarnet::models::IssueLink;

constexpr const char* kSlotsTarget =
    "/api/issues/ABC-1/links?fields=id,direction,linkType(name,localizedName,sourceToTarget,targetToSource,directed),"
    "issues(idReadable,summary)&$top=100&$skip=0";

IssueLink slot(std::string id, std::optional<std::string> direction, std::string name,
               std::optional<std::string> outward, std::optional<std::string> inward,
               std::optional<std::string> localized = std::nullopt) {
    IssueLink link;
    link.id = std::move(id);
    link.direction = std::move(direction);
    link.link_type.name = std::move(name);
    link.link_type.source_to_target = std::move(outward);
    link.link_type.target_to_source = std::move(inward);
    link.link_type.localized_name = std::move(localized);
    return link;
}

// The first match wins, so the order is part of the cases. s2 has no direction and is read as
// outward, which makes "depends on" its own verb; s3 takes its outward verb too, which is empty.
const std::vector<IssueLink> kSlots = {
    // Subtask seen from the child, then from the parent: the first slot
    // carries "parent for" too, but only as its type's outward verb.
    slot("s0", "INWARD", "Subtask", "parent for", "subtask of"),
    slot("s1", "OUTWARD", "Subtask", "parent for", "subtask of"),
    slot("s2", std::nullopt, "Depend", "depends on", "is required for", "Abhängigkeit"),
    slot("s3", "BOTH", "Relates", "", "relates to"),
};

// Pass one compares a slot's own verb, chosen by its direction, pass two both verbs of its type,
// pass three the type's name and localized name. A pass goes through all slots before the next
// starts, so a better kind of match in a late slot beats a weaker one in an early slot.
TEST(ResolveLinkSlot, ThreePassesEachTakingTheFirstMatch) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"  Depends On\t", "s2"},      // own verb, trimmed, any case
        {"parent for", "s1"},          // own verb of s1 beats s0's type verb
        {"SUBTASK OF", "s0"},          // own verb
        {"is required for", "s2"},     // only a type verb of s2
        {"relates to", "s3"},          // type's inward verb; s3's own verb is empty
        {"depend", "s2"},              // type name
        {"abhängigkeit", "s2"},        // localized name; non-ASCII must match exactly
        {"ABHäNGIGKEIT", "s2"},
        {"ABHÄNGIGKEIT", std::nullopt},
        {"depends", std::nullopt},     // lengths must match
        {"", std::nullopt},            // passes 1 and 2 skip empty texts; no name is empty
    };
    for (const auto& [verb, expected] : cases) {
        const IssueLink* found = quarnet::api::resolve_link_slot(kSlots, verb);
        if (!expected) {
            EXPECT_EQ(found, nullptr) << verb;
        } else {
            ASSERT_NE(found, nullptr) << verb;
            EXPECT_EQ(found->id, *expected) << verb;
        }
    }
    EXPECT_EQ(quarnet::api::resolve_link_slot({}, "depends on"), nullptr);
    // Only an empty name or localized name matches a blank verb.
    const std::vector<IssueLink> unnamed = {slot("u", "OUTWARD", "", std::nullopt, std::nullopt)};
    // Trimming leaves an empty verb, which equals the empty type name in pass three.
    ASSERT_NE(quarnet::api::resolve_link_slot(unnamed, "  "), nullptr);
}

TEST(LinkSlotNotFound, ListsTheSlotsVerbsSortedWithoutRepeats) {
    // Both verbs of a slot's type are listed whatever its direction. The sort goes by character
    // code, so "Relates to" stands before "relates to" and the two count as different; empty and
    // absent verbs are left out.
    const std::pair<std::vector<IssueLink>, std::string> cases[] = {
        {{slot("a", "OUTWARD", "Relates", "relates to", "depends on"),
          slot("b", "OUTWARD", "Relates", "relates to", "is required for")},
         "depends on, is required for, relates to"},
        {{slot("a", "OUTWARD", "R", "relates to", "Relates to"), slot("b", "OUTWARD", "X", "", std::nullopt)},
         "Relates to, relates to"},
        {{}, "(none)"},
    };
    for (const auto& [slots, listed] : cases) {
        const ApiError error = quarnet::api::link_slot_not_found(slots, " blocks ");
        EXPECT_EQ(error.kind(), ApiError::Kind::Invalid);
        // The verb is quoted as given, with its spaces, although matching trims it.
        EXPECT_EQ(std::string(error.what()), "link type ' blocks ' not found; available verbs: " + listed);
    }
}

TEST(ListIssueLinks, SummarisesSlotsThatLinkIssues) {
    support::TrackerSession s;
    s.tracker.on("GET", kSlotsTarget, support::Reply::json(200, R"([
        {"id":"1","direction":"INWARD","linkType":{"name":"Subtask","sourceToTarget":"parent for","targetToSource":"subtask of"},
         "issues":[{"idReadable":"P-1","summary":"parent"}]},
        {"id":"2","direction":"OUTWARD","linkType":{"name":"Relates","sourceToTarget":"relates to"},"issues":[]},
        {"id":"3","linkType":{"name":"Depend","sourceToTarget":"depends on"},
         "issues":[{"idReadable":"D-1"},{"idReadable":"D-2"}]},
        {"id":"4","direction":"INWARD","linkType":{"name":"Dup"},"issues":[{"idReadable":"X-1"}]}
    ])"));
    const auto links = s.run(quarnet::api::list_issue_links(s.client(), "ABC-1"));
    // Slot 2 links no issue and is dropped. Slot 3 has no direction and counts as OUTWARD. Slot 4
    // is INWARD but its type has no inward verb, so its verb stays absent while the link is still
    // listed.
    const std::vector<quarnet::models::IssueLinkSummary> expected = {
        {"Subtask", "INWARD", "subtask of", {"P-1"}},
        {"Depend", "OUTWARD", "depends on", {"D-1", "D-2"}},
        {"Dup", "INWARD", std::nullopt, {"X-1"}},
    };
    EXPECT_EQ(links, expected);
    ASSERT_EQ(s.tracker.journal().size(), 1u);
}

TEST(ListLinkTypes, ReadsThePagedTypes) {
    support::TrackerSession s;
    s.tracker.on("GET", "/api/issueLinkTypes?fields=name,localizedName,sourceToTarget,targetToSource,directed&$top=100&$skip=0",
                 support::Reply::json(200, R"([{"name":"Depend","sourceToTarget":"depends on","directed":true}])"));
    const auto types = s.run(quarnet::api::list_link_types(s.client()));
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].source_to_target, "depends on");
    EXPECT_TRUE(types[0].directed);
}

// Both slots have the same type and so the same two verbs; just the direction tells them apart.
// The inward slot comes first, so a match on type verbs alone would pick 108-1 for "depends on"
// and link the wrong way round.
constexpr const char* kSlotsReply = R"([
    {"id":"108-1","direction":"INWARD","linkType":{"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for"},"issues":[]},
    {"id":"108-2","direction":"OUTWARD","linkType":{"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for"},"issues":[]}
])";

TEST(CreateLink, PostsTheTargetToTheResolvedSlot) {
    support::TrackerSession s;
    s.tracker.on("GET", kSlotsTarget, support::Reply::json(200, kSlotsReply));
    s.tracker.on("POST", "/api/issues/ABC-1/links/108-2/issues", support::Reply::json(200, "{}"));
    s.run(quarnet::api::create_link(s.client(), "ABC-1", "Depends on", "XYZ-9"));
    const auto journal = s.tracker.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].target, kSlotsTarget);
    EXPECT_EQ(journal[1].method, "POST");
    EXPECT_EQ(journal[1].target, "/api/issues/ABC-1/links/108-2/issues");
    EXPECT_EQ(journal[1].body, R"({"idReadable":"XYZ-9"})");
}

TEST(DeleteLink, DeletesTheTargetFromTheResolvedSlotWithEncodedIds) {
    support::TrackerSession s;
    s.tracker.on("GET", kSlotsTarget, support::Reply::json(200, kSlotsReply));
    // The slash and the space are encoded, which keeps the id X/Y 1 a single path segment. The
    // empty body of the reply is accepted.
    s.tracker.on("DELETE", "/api/issues/ABC-1/links/108-1/issues/X%2FY%201", support::Reply::json(200, ""));
    s.run(quarnet::api::delete_link(s.client(), "ABC-1", "is required for", "X/Y 1"));
    const auto journal = s.tracker.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1].method, "DELETE");
    EXPECT_EQ(journal[1].target, "/api/issues/ABC-1/links/108-1/issues/X%2FY%201");
}

TEST(CreateLink, AnUnknownVerbSendsNoChange) {
    support::TrackerSession s;
    s.tracker.on("GET", kSlotsTarget, support::Reply::json(200, kSlotsReply));
    for (bool remove : {false, true}) {
        // Both calls share one session, so the journal is emptied to count the requests of one
        // call.
        s.tracker.clear_journal();
        try {
            if (remove) {
                s.run(quarnet::api::delete_link(s.client(), "ABC-1", "blocks", "XYZ-9"));
            } else {
                s.run(quarnet::api::create_link(s.client(), "ABC-1", "blocks", "XYZ-9"));
            }
            ADD_FAILURE() << "linked through an unknown verb";
        } catch (const ApiError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "link type 'blocks' not found; available verbs: depends on, is required for");
        }
        // The slot read is the one request; no POST or DELETE follows.
        EXPECT_EQ(s.tracker.journal().size(), 1u);
    }
}

TEST(CreateLink, RefusesIdsThatAreNoPathSegmentBeforeSending) {
    support::TrackerSession s;
    EXPECT_THROW(s.run(quarnet::api::create_link(s.client(), "", "depends on", "XYZ-9")), ApiError);
    // Here the issue id is fine and the target id is not, and still not even the slots are read:
    // both ids are checked first.
    EXPECT_THROW(s.run(quarnet::api::delete_link(s.client(), "ABC-1", "depends on", "..")), ApiError);
    EXPECT_THROW(s.run(quarnet::api::fetch_link_slots(s.client(), ".")), ApiError);
    EXPECT_TRUE(s.tracker.journal().empty());
}

}  // namespace
