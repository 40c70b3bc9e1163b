#include "quarnet/api/boards.hpp"

#include <gtest/gtest.h>

#include "support/tracker_session.hpp"

namespace {

TEST(IssueSprints, OneRequestWithTheEncodedIdAndArchivedRead) {
    support::TrackerSession s;
    s.tracker.on("GET", "/api/issues/A%20B-1/sprints?fields=id,name,isCurrent,start,finish,archived",
                 support::Reply::json(200, R"([{"id":"1","name":"S1","archived":true,"start":5},)"
                                           R"({"id":"2","name":"S2","isCurrent":true}])"));
    const auto sprints = s.run(quarnet::api::list_issue_sprints(s.client(), "A B-1"));
    ASSERT_EQ(sprints.size(), 2u);
    EXPECT_TRUE(sprints[0].archived);
    EXPECT_EQ(sprints[0].start, 5);
    EXPECT_FALSE(sprints[0].finish);
    EXPECT_TRUE(sprints[1].is_current);
    EXPECT_FALSE(sprints[1].archived);
    EXPECT_EQ(s.tracker.journal().size(), 1u);
}

}  // namespace
