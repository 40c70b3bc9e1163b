#include "net/server/body_budget.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using net::server::BodyBudget;

TEST(BodyBudget, HoldsGrowWithinTheBoundAndGiveBackWhenTheyGo) {
    BodyBudget budget(100);
    {
        BodyBudget::Hold declared(budget);
        EXPECT_TRUE(declared.grow_to(60));
        std::optional<BodyBudget::Hold> chunked(std::in_place, budget);
        EXPECT_TRUE(chunked->grow_to(30));
        EXPECT_TRUE(chunked->grow_to(20));  // never shrinks
        EXPECT_EQ(chunked->bytes(), 30u);
        // Past the bound nothing is taken, and what was held stays.
        EXPECT_FALSE(chunked->grow_to(41));
        EXPECT_EQ(chunked->bytes(), 30u);
        EXPECT_EQ(budget.held(), 90u);
        EXPECT_TRUE(chunked->grow_to(40));
        EXPECT_EQ(budget.held(), 100u);
        BodyBudget::Hold empty(budget);
        EXPECT_TRUE(empty.grow_to(0));
        EXPECT_FALSE(empty.grow_to(1));
        chunked.reset();
        EXPECT_EQ(budget.held(), 60u);
        declared.release();
        EXPECT_EQ(budget.held(), 0u);
        EXPECT_TRUE(empty.grow_to(100));
    }
    EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
