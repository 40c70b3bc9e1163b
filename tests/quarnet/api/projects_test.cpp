/*
 * Checks the lookup of projects by short name, and the reading of a project's state values,
 * against a scripted tracker. Each test registers replies for exact request targets, runs the call
 * through the session and checks the result, and some also check the journal of requests. A state
 * query takes two steps: the paged project list turns the short name into an id, then that id's
 * custom fields are read. An unknown name gives a "not found" message, while a failed request is a
 * ClientError.
 */
#include "quarnet/api/projects.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "quarnet/api/error.hpp"
#include "invalid_message.hpp"
#include "support/tracker_session.hpp"

namespace {

using quarnet::api::ApiError;

// The list target without its paging part, which the tests append as `&$top=100&$skip=N`. The
// journal is compared with it literally, so the order of the fields matters.
constexpr const char* kProjects =
    "/api/admin/projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)";

std::string page(std::string_view rows) { return fmt::format("[{}]", rows); }

// Registers the first page only. Fewer than 100 rows end the listing, so tests with short lists
// need no second reply.
void serve_projects(support::TrackerSession& s, std::string rows) {
    s.tracker.on("GET", fmt::format("{}&$top=100&$skip=0", kProjects), support::Reply::json(200, page(rows)));
}

using quarnet_test::invalid_message;

TEST(ProjectLookup, MatchesTheShortNameExactlyAndTakesTheFirst) {
    const std::string rows =
        R"({"id":"0-1","shortName":"ABC","name":"First"},{"id":"0-2","shortName":"ABC","name":"Second"},)"
        R"({"id":"0-3","shortName":"XY","name":"Other","leader":{"login":"jo"}})";
    support::TrackerSession s;
    serve_projects(s, rows);

    const auto project = s.run(quarnet::api::get_project(s.client(), "ABC"));
    EXPECT_EQ(project.id, "0-1");
    EXPECT_EQ(project.name, "First");
    EXPECT_EQ(s.run(quarnet::api::resolve_project_id(s.client(), "XY")), "0-3");

    // Neither case nor surrounding spaces are forgiven, and the message quotes the name as it was
    // given.
    for (const std::string wanted : {"abc", " ABC", "ABC "}) {
        EXPECT_EQ(invalid_message([&] { s.run(quarnet::api::get_project(s.client(), wanted)); }),
                  fmt::format("project '{}' not found", wanted));
    }
    EXPECT_EQ(invalid_message([&] { s.run(quarnet::api::resolve_project_id(s.client(), "NOPE")); }),
              "project 'NOPE' not found");
    // Every lookup reads the list afresh.
    EXPECT_EQ(s.tracker.journal().size(), 6u);
}

TEST(ProjectLookup, ReadsEveryPage) {
    std::string full;
    // `P0` to `P99` fill the page exactly. A full page does not show that the list has ended, so a
    // second request at `$skip=100` must follow, and its empty reply ends the reading.
    for (int i = 0; i < 100; ++i) {
        full += fmt::format(R"({}{{"id":"0-{}","shortName":"P{}"}})", i == 0 ? "" : ",", i, i);
    }
    support::TrackerSession s;
    serve_projects(s, full);
    s.tracker.on("GET", fmt::format("{}&$top=100&$skip=100", kProjects), support::Reply::json(200, "[]"));

    const auto projects = s.run(quarnet::api::list_projects(s.client()));
    ASSERT_EQ(projects.size(), 100u);
    EXPECT_EQ(projects[99].short_name, "P99");
    const auto journal = s.tracker.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].target, fmt::format("{}&$top=100&$skip=0", kProjects));
    EXPECT_EQ(journal[1].target, fmt::format("{}&$top=100&$skip=100", kProjects));
}

TEST(ProjectLookup, AFailedListingIsTheClientError) {
    support::TrackerSession s;
    // A refused listing must not be taken for an unknown project.
    s.tracker.on("GET", fmt::format("{}&$top=100&$skip=0", kProjects), support::Reply::status(403, "no"));
    EXPECT_THROW(s.run(quarnet::api::get_project(s.client(), "ABC")), quarnet::client::ClientError);
}

// The project id used here is `0/1`; its slash has to reach the path as `%2F`.
constexpr const char* kStates =
    "/api/admin/projects/0%2F1/customFields?fields=field(name),bundle(values(name,description,isResolved))"
    "&$top=100&$skip=0";

TEST(ProjectStates, TheFirstStateFieldWithValuesDecides) {
    struct Case {
        std::string fields;
        std::vector<std::string> names;
    };
    // The field name must be exactly `State`: `state` and `Status` are passed over. In the last
    // row the first two `State` fields have no bundle or null values and are skipped, the third
    // supplies the result, and the fourth is not merged in, so `Later` is missing.
    const Case cases[] = {
        {R"([])", {}},
        {R"([{"field":{"name":"state"},"bundle":{"values":[{"name":"x"}]}},{"field":{"name":"Status"}}])", {}},
        {R"([{"field":{"name":"State"},"bundle":{"values":[]}}])", {}},
        {R"([{"field":{"name":"State"}},)"
         R"({"field":{"name":"State"},"bundle":{"values":null}},)"
         R"({"field":{"name":"State"},"bundle":{"values":[{"name":"Open"},{"name":"Done","isResolved":true}]}},)"
         R"({"field":{"name":"State"},"bundle":{"values":[{"name":"Later"}]}}])",
         {"Open", "Done"}},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        serve_projects(s, R"({"id":"0/1","shortName":"ABC"})");
        s.tracker.on("GET", kStates, support::Reply::json(200, c.fields));
        const auto states = s.run(quarnet::api::list_project_states(s.client(), "ABC"));
        std::vector<std::string> names;
        for (const auto& v : states) {
            names.push_back(v.name);
        }
        EXPECT_EQ(names, c.names) << c.fields;
        if (c.names.size() == 2) {
            EXPECT_TRUE(states[1].is_resolved);
        }
        EXPECT_EQ(s.tracker.journal().size(), 2u);
    }
}

TEST(ProjectStates, AValueThatDoesNotReadFailsTheCall) {
    support::TrackerSession s;
    serve_projects(s, R"({"id":"0/1","shortName":"ABC"})");
    // The value is a bare string where an object is expected. One bad value fails the whole call
    // instead of being dropped.
    s.tracker.on("GET", kStates,
                 support::Reply::json(200, R"([{"field":{"name":"State"},"bundle":{"values":["Open"]}}])"));
    const auto message = invalid_message([&] { s.run(quarnet::api::list_project_states(s.client(), "ABC")); });
    EXPECT_TRUE(message.starts_with("decode state value: ")) << message;
    // Some detail must follow the prefix; its wording is left open.
    EXPECT_GT(message.size(), std::string_view("decode state value: ").size());
}

TEST(ProjectStates, AReplyThatIsNotAnArrayIsADecodeError) {
    support::TrackerSession s;
    serve_projects(s, R"({"id":"0/1","shortName":"ABC"})");
    // Here the reply as a whole has the wrong shape, which is reported as a ClientError of kind
    // Decode and not as a state value message.
    s.tracker.on("GET", kStates, support::Reply::json(200, R"({"field":{"name":"State"}})"));
    try {
        s.run(quarnet::api::list_project_states(s.client(), "ABC"));
        FAIL() << "no error";
    } catch (const quarnet::client::ClientError& e) {
        EXPECT_EQ(e.kind(), quarnet::client::ClientError::Kind::Decode);
    }
}

}  // namespace
