/*
 * Covers issue links: the link type with its two verbs, the link slot that holds a type and its
 * issues, and the choice of verb by direction. The tables read a text with round and compare the
 * rewritten form, so each shows both what is tolerated on input and what is left out on output.
 * The verb member is one-way: it is written when set in memory but not taken from input.
 * resolve_verb works from the direction and the link type instead.
 */
#include "quarnet/models/link.hpp"

#include <gtest/gtest.h>

#include "read_helpers.hpp"

namespace {

using base::json::Raw;
using base::json::read_text;
using quarnet::models::IssueLink;
using quarnet::models::IssueLinkType;
using record_test::compact;
using record_test::read_error;
using record_test::round;

// Null reads as the default even for the boolean here, but a number or a string in its place is an
// error. The two verb keys are written only when present, while name and directed appear even at
// their defaults.
TEST(IssueLinkTypeRecord, ReadingAndKeysWritten) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"{}", R"({"name":"","directed":false})"},
        {R"({"name":null,"directed":null})", R"({"name":"","directed":false})"},
        {"[]", R"({"name":"","directed":false})"},
        {R"({"directed":true,"targetToSource":"is required for","sourceToTarget":"depends on","name":"Depend"})",
         R"({"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for","directed":true})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round<IssueLinkType>(c.text), c.written) << c.text;
    }
    EXPECT_EQ(read_error<IssueLinkType>(R"({"directed":1})"), "invalid type: integer `1`, expected a boolean at line 1 column 13");
    EXPECT_EQ(read_error<IssueLinkType>(R"({"directed":"yes"})"),
              "invalid type: string \"yes\", expected a boolean at line 1 column 17");
    // The positional form takes up to five elements. The sixth, at column 27, is refused as
    // trailing input and not as a wrong length.
    EXPECT_EQ(read_error<IssueLinkType>(R"(["a",null,null,null,false,1])"), "trailing characters at line 1 column 27");
}

TEST(IssueLinkRecord, ReadingAndKeysWritten) {
    struct Case {
        std::string text;
        std::string written;
    };
    // An incoming verb is skipped whatever its type, and an empty id is treated like a missing one
    // and not written. The positional case fills id and direction in that order. Linked issues
    // follow the full Issue rules, so the last one gains an empty description and customFields.
    const Case cases[] = {
        {"{}", R"({"linkType":{"name":"","directed":false},"issues":[]})"},
        {R"({"verb":{"any":[1]},"id":""})", R"({"linkType":{"name":"","directed":false},"issues":[]})"},
        {R"(["7-1","INWARD"])", R"({"id":"7-1","direction":"INWARD","linkType":{"name":"","directed":false},"issues":[]})"},
        {R"({"direction":"OUTWARD","issues":[{"idReadable":"A-2","summary":"s","resolved":3}]})",
         R"({"direction":"OUTWARD","linkType":{"name":"","directed":false},)"
         R"("issues":[{"idReadable":"A-2","summary":"s","description":"","resolved":3,"customFields":[]}]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round<IssueLink>(c.text), c.written) << c.text;
    }
    EXPECT_FALSE(read_text<IssueLink>(R"({"verb":"depends on"})").verb.has_value());
    // The tolerance for null inside a link type does not extend to the slot itself: type, issues
    // and id may be missing, but not null.
    EXPECT_EQ(read_error<IssueLink>(R"({"linkType":null})"),
              "invalid type: null, expected struct IssueLinkType at line 1 column 16");
    EXPECT_EQ(read_error<IssueLink>(R"({"issues":null})"), "invalid type: null, expected a sequence at line 1 column 14");
    EXPECT_EQ(read_error<IssueLink>(R"({"id":null})"), "invalid type: null, expected a string at line 1 column 10");
}

// A verb set in memory is written between the link type and the issues. Reading that text back
// would lose it again.
TEST(IssueLinkRecord, WrittenWithTheComputedVerb) {
    IssueLink slot;
    slot.direction = "INWARD";
    slot.verb = "is required for";
    EXPECT_EQ(compact(slot),
              R"({"direction":"INWARD","linkType":{"name":"","directed":false},"verb":"is required for","issues":[]})");
    slot.id = "7-1";
    // Twelve characters cover the brace, the key, the value and the comma, which proves that a
    // non-empty id comes first.
    EXPECT_EQ(compact(slot).substr(0, 12), R"({"id":"7-1",)");
}

// Converting slot by slot keeps a bad one from spoiling its neighbours: the first converts
// although the second holds an issue without an id. Reading the array as one list would fail as a
// whole.
TEST(IssueLinkRecord, ConvertedFromParsedSlotsOneAtATime) {
    const Raw slots = Raw::parse(R"([{"direction":"BOTH","issues":[{"idReadable":"A-1"}]},{"issues":[{"summary":"x"}]}])");
    EXPECT_EQ(base::json::read_value<IssueLink>(slots[0]).issues.at(0).id_readable, "A-1");
    EXPECT_EQ(record_test::read_value_error<IssueLink>(slots[1]), "missing field `idReadable`");
}

TEST(IssueLinkRecord, ResolveVerbFollowsTheDirection) {
    IssueLinkType both{.name = "Depend", .source_to_target = "depends on", .target_to_source = "is required for"};
    IssueLinkType outward_only{.name = "Depend", .source_to_target = "depends on"};
    struct Case {
        std::optional<std::string> direction;
        IssueLinkType type;
        std::optional<std::string> verb;
    };
    // Only the exact text INWARD selects the target-to-source verb. Other directions, a missing
    // one and lower case inward fall back to source-to-target. When INWARD finds no verb the
    // result is empty; neither the other verb nor the type name stands in.
    const Case cases[] = {
        {"INWARD", both, "is required for"},
        {"OUTWARD", both, "depends on"},
        {"BOTH", both, "depends on"},
        {std::nullopt, both, "depends on"},
        {"inward", both, "depends on"},
        {"INWARD", outward_only, std::nullopt},
    };
    for (const auto& c : cases) {
        // The preset verb must not appear in any result, which shows that the answer comes from
        // the type and direction alone.
        IssueLink slot{.direction = c.direction, .link_type = c.type, .verb = "ignored"};
        EXPECT_EQ(slot.resolve_verb(), c.verb) << c.direction.value_or("(none)");
    }
}

}  // namespace
