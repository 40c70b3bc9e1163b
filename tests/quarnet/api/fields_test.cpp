/*
 * Checks custom-field updates, which name a field type that the client has to guess. An accepted
 * update is a single POST. A 400 starts discovery: the project is found from the issue id, its
 * field settings are read, and a second POST follows only if they give another type. Tests script
 * these replies in order and read the journal to see which requests were made; other failures, bad
 * dates and bad ids must not start discovery.
 */
#include "quarnet/api/fields.hpp"

#include <functional>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "quarnet/api/error.hpp"
#include "support/tracker_session.hpp"

namespace {

using quarnet::client::ClientError;
using support::Match;
using support::Reply;

// State and enum updates ask for the same fields, so this one target serves both calls.
constexpr const char* kAbc12StatePath = "/api/issues/ABC-12?fields=idReadable,customFields(name,value(name))";
// Settings of the project with id 0-1, which is the one served under the short name ABC.
constexpr const char* kAbcFields = "/api/admin/projects/0-1/customFields?fields=$type,field(name)&$top=100&$skip=0";

// The second short name holds a hyphen itself, which matters when the project is cut out of an
// issue id such as MY-PROJ-7.
void serve_two_projects(support::FakeTracker& tracker) {
    tracker.on("GET", "/api/admin/projects",
               Reply::json(200, R"([{"id":"0-1","shortName":"ABC"},{"id":"0-2","shortName":"MY-PROJ"}])"),
               Match::path);
}

// Bodies are compared as text, so the key order here is part of the check. The arguments are
// inserted without JSON escaping; pass only text that has no quotes or backslashes.
std::string state_body(std::string_view name, std::string_view type, std::string_view value) {
    return fmt::format(R"({{"customFields":[{{"name":"{}","$type":"{}","value":{{"name":"{}"}}}}]}})", name, type,
                       value);
}

// Leaves out the discovery GETs, so index 1 is the second attempt whatever was read in between.
std::vector<support::Recorded> posts(const support::FakeTracker& tracker) {
    std::vector<support::Recorded> out;
    for (auto& r : tracker.journal()) {
        if (r.method == "POST") {
            out.push_back(r);
        }
    }
    return out;
}

TEST(FieldUpdates, AnAcceptedUpdateIsOnePostWithTheGuessedType) {
    using Op = std::function<boost::asio::awaitable<void>(const quarnet::client::Client&)>;
    struct Case {
        // Kept as a function of the client because each case runs in its own session, and the call
        // can be made only once that session exists.
        Op op;
        std::string target, body;
    };
    // Names and values keep their blanks. An estimation is written as minutes with an m, from 0 up
    // to the largest 32-bit unsigned value. A date becomes midnight UTC in milliseconds since
    // 1970-01-01: one day later is 24 * 60 * 60 * 1000 = 86400000, and one day earlier is the same
    // number below zero.
    const Case cases[] = {
        {[](auto& c) { return quarnet::api::update_state(c, "ABC-12", " In Progress "); }, kAbc12StatePath,
         state_body("State", "StateIssueCustomField", " In Progress ")},
        {[](auto& c) { return quarnet::api::update_enum_field(c, "A 1", " Priority", "Major "); },
         "/api/issues/A%201?fields=idReadable,customFields(name,value(name))",
         state_body(" Priority", "SingleEnumIssueCustomField", "Major ")},
        {[](auto& c) { return quarnet::api::update_estimation(c, "ABC-12", 0); },
         "/api/issues/ABC-12?fields=idReadable,customFields(name,value(presentation))",
         R"({"customFields":[{"name":"Estimation","$type":"PeriodIssueCustomField","value":{"presentation":"0m","$type":"PeriodValue"}}]})"},
        {[](auto& c) { return quarnet::api::update_estimation(c, "ABC-12", 4294967295u); },
         "/api/issues/ABC-12?fields=idReadable,customFields(name,value(presentation))",
         R"({"customFields":[{"name":"Estimation","$type":"PeriodIssueCustomField","value":{"presentation":"4294967295m","$type":"PeriodValue"}}]})"},
        {[](auto& c) { return quarnet::api::set_date_field(c, "ABC-12", "Due date", "1970-01-02"); },
         "/api/issues/ABC-12?fields=idReadable,customFields(name,value)",
         R"({"customFields":[{"name":"Due date","$type":"DateIssueCustomField","value":86400000}]})"},
        {[](auto& c) { return quarnet::api::set_date_field(c, "ABC-12", "Due date", "1969-12-31"); },
         "/api/issues/ABC-12?fields=idReadable,customFields(name,value)",
         R"({"customFields":[{"name":"Due date","$type":"DateIssueCustomField","value":-86400000}]})"},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        s.tracker.on("POST", c.target, Reply::json(200, R"({"idReadable":"ABC-12"})"));
        s.run(c.op(s.client()));
        const auto journal = s.tracker.journal();
        ASSERT_EQ(journal.size(), 1u) << c.body;
        EXPECT_EQ(journal[0].method, "POST");
        EXPECT_EQ(journal[0].target, c.target);
        EXPECT_EQ(journal[0].body, c.body);
    }
}

TEST(FieldUpdates, A400IsRetriedOnlyWithADifferentDiscoveredType) {
    struct Case {
        std::string name;
        std::string field;     // updated with update_enum_field, or update_state when empty
        std::string settings;  // the project's custom-field settings
        // Type expected in the second POST; without a value the 400 stands and no second POST is
        // sent.
        std::optional<std::string> second_type;
    };
    // The settings type becomes an issue type by swapping its ProjectCustomField ending for
    // IssueCustomField: StateProjectCustomField gives StateIssueCustomField, and the bare ending
    // gives IssueCustomField. The ending and the field name both compare with case. The first row
    // yields the type already sent, so a retry would be pointless. In the Due date row the first
    // entry lacks the ending, and the good second entry is not considered.
    const Case cases[] = {
        {"state field typed as guessed", "", R"([{"$type":"StateProjectCustomField","field":{"name":"State"}}])",
         std::nullopt},
        {"enum update of a state field", "State",
         R"([{"$type":"EnumProjectCustomField","field":{"name":"Type"}},{"$type":"StateProjectCustomField","field":{"name":"State"}}])",
         "StateIssueCustomField"},
        {"bare suffix", "State", R"([{"$type":"ProjectCustomField","field":{"name":"State"}}])", "IssueCustomField"},
        {"suffix in lower case", "State", R"([{"$type":"stateprojectcustomfield","field":{"name":"State"}}])",
         std::nullopt},
        {"names compare with case", "state", R"([{"$type":"StateProjectCustomField","field":{"name":"State"}}])",
         std::nullopt},
        {"only the first entry of a name counts", "Due date",
         R"([{"$type":"DateIssue","field":{"name":"Due date"}},{"$type":"DateProjectCustomField","field":{"name":"Due date"}}])",
         std::nullopt},
        {"no entry of that name", "Sprint", R"([{"$type":"StateProjectCustomField","field":{"name":"State"}}])",
         std::nullopt},
        {"settings not an array", "State", R"({"$type":"StateProjectCustomField"})", std::nullopt},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        serve_two_projects(s.tracker);
        s.tracker.on("GET", kAbcFields, Reply::json(200, c.settings));
        // The second reply would accept a retry, so a 400 that reaches the test shows that none
        // was made.
        s.tracker.sequence("POST", kAbc12StatePath, {Reply::status(400, "bad type"), Reply::json(200, "{}")});
        // The two calls start from different guesses: update_state sends StateIssueCustomField and
        // update_enum_field sends SingleEnumIssueCustomField. The same settings can therefore
        // cause a retry for one and not for the other.
        auto op = c.field.empty() ? quarnet::api::update_state(s.client(), "ABC-12", "Done")
                           : quarnet::api::update_enum_field(s.client(), "ABC-12", c.field, "Done");
        // Called on the spot to turn the outcome into a flag: true if the update went through,
        // false if it ended in a ClientError. The operation is moved because an awaitable cannot
        // be copied.
        const auto sent = [&] {
            try {
                s.run(std::move(op));
                return true;
            } catch (const ClientError& e) {
                EXPECT_EQ(e.status(), 400) << c.name;
                return false;
            }
        }();
        const auto p = posts(s.tracker);
        if (!c.second_type) {
            EXPECT_FALSE(sent) << c.name;
            EXPECT_EQ(p.size(), 1u) << c.name;
            continue;
        }
        EXPECT_TRUE(sent) << c.name;
        ASSERT_EQ(p.size(), 2u) << c.name;
        EXPECT_EQ(p[1].target, kAbc12StatePath);
        EXPECT_EQ(p[1].body, state_body(c.field, *c.second_type, "Done")) << c.name;
    }
}

TEST(FieldUpdates, AnEmptyFieldNameMatchesAnEntryWithoutField) {
    support::TrackerSession s;
    serve_two_projects(s.tracker);
    // The entry has no field object, so its name reads as empty and equals the empty name asked
    // for. Its type gives UserIssueCustomField, which differs from the guessed enum type and so
    // leads to a second POST.
    s.tracker.on("GET", kAbcFields, Reply::json(200, R"([{"$type":"UserProjectCustomField"}])"));
    s.tracker.sequence("POST", kAbc12StatePath, {Reply::status(400, "bad type"), Reply::json(200, "{}")});
    s.run(quarnet::api::update_enum_field(s.client(), "ABC-12", "", "x"));
    const auto p = posts(s.tracker);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1].body, state_body("", "UserIssueCustomField", "x"));
}

TEST(FieldUpdates, TheSecondPostsFailureIsTheResultAndThereIsNoThird) {
    support::TrackerSession s;
    serve_two_projects(s.tracker);
    s.tracker.on("GET", kAbcFields, Reply::json(200, R"([{"$type":"StateProjectCustomField","field":{"name":"State"}}])"));
    // Both replies are 400, and only their bodies tell them apart; the error has to carry the
    // later one.
    s.tracker.sequence("POST", kAbc12StatePath, {Reply::status(400, "first"), Reply::status(400, "second")});
    try {
        s.run(quarnet::api::update_enum_field(s.client(), "ABC-12", "State", "Done"));
        ADD_FAILURE();
    } catch (const ClientError& e) {
        EXPECT_EQ(e.body(), "second");
    }
    const auto journal = s.tracker.journal();
    // One failed POST, the project list, the field settings and the last POST make four; a fifth
    // entry would mean that discovery or sending had started again.
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[0].method, "POST");
    EXPECT_EQ(journal[1].path(), "/api/admin/projects");
    EXPECT_EQ(journal[2].target, kAbcFields);
    EXPECT_EQ(journal[3].method, "POST");
}

TEST(FieldUpdates, OtherFailuresAreReturnedAtOnceWithoutDiscovery) {
    // Discovery depends on status 400. The project list is served here too, so a journal of one
    // entry shows that it was not asked for.
    for (auto reply : {Reply::status(404, "nope"), Reply::status(500, "down"), Reply::no_answer()}) {
        support::TrackerSession s;
        serve_two_projects(s.tracker);
        s.tracker.on("POST", kAbc12StatePath, reply);
        EXPECT_THROW(s.run(quarnet::api::update_state(s.client(), "ABC-12", "Done")), ClientError);
        EXPECT_EQ(s.tracker.journal().size(), 1u);
    }
}

TEST(FieldUpdates, DiscoveryLooksUpTheProjectOfTheIssueId) {
    struct Case {
        std::string issue;
        std::vector<std::string> gets;  // discovery requests after the first POST
    };
    // 123 has no hyphen and -5 has nothing in front of it, so neither names a project and no GET
    // is sent. MY-PROJ-7 is split at its last hyphen, which leads to project 0-2.
    const Case cases[] = {
        {"123", {}},
        {"-5", {}},
        {"NOPE-1", {"/api/admin/projects"}},  // no such project
        {"MY-PROJ-7", {"/api/admin/projects", "/api/admin/projects/0-2/customFields"}},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        serve_two_projects(s.tracker);
        s.tracker.on("GET", "/api/admin/projects/0-2/customFields?fields=$type,field(name)",
                     Reply::status(403, "forbidden"));
        // The prefix match lets one reply answer the POST for all the issue ids above.
        s.tracker.on("POST", "/api/issues/", Reply::status(400, "bad type"), Match::prefix);
        try {
            s.run(quarnet::api::update_state(s.client(), c.issue, "Done"));
            ADD_FAILURE() << c.issue;
        } catch (const ClientError& e) {
            // The result is the 400 of the update itself, also when no project of that name is
            // found.
            EXPECT_EQ(e.status(), 400);
        }
        const auto journal = s.tracker.journal();
        // The one extra entry is the first POST, which also shifts the GETs by one index.
        ASSERT_EQ(journal.size(), 1 + c.gets.size()) << c.issue;
        for (std::size_t i = 0; i < c.gets.size(); ++i) {
            EXPECT_EQ(journal[i + 1].method, "GET");
            EXPECT_EQ(journal[i + 1].path(), c.gets[i]);
        }
    }
}

TEST(FieldUpdates, ABadDateOrIdIsRefusedBeforeSending) {
    // The first date has the right shape but no such month, and the second is not a date at all;
    // both are refused with the same message.
    for (std::string date : {"2024-13-01", "tomorrow"}) {
        support::TrackerSession s;
        try {
            s.run(quarnet::api::set_date_field(s.client(), "ABC-12", "Due date", date));
            ADD_FAILURE() << date;
        } catch (const quarnet::api::ApiError& e) {
            EXPECT_EQ(e.kind(), quarnet::api::ApiError::Kind::Invalid);
            EXPECT_EQ(e.message(), fmt::format("expected YYYY-MM-DD, got `{}`", date));
        }
        EXPECT_TRUE(s.tracker.journal().empty());
    }
    support::TrackerSession s;
    // An issue id that is a lone dot cannot serve as a path segment and is refused before sending
    // as well.
    EXPECT_THROW(s.run(quarnet::api::update_state(s.client(), ".", "Done")), quarnet::api::ApiError);
    EXPECT_TRUE(s.tracker.journal().empty());
}

}  // namespace
