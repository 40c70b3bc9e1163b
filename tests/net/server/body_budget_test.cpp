#include "net/server/body_budget.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using net::server::BodyBudget;

TEST(BodyBudget, HoldsGrowWithinTheBoundAndGiveBackWhenTheyGo) {
    BodyBudget budget(100);
    {
        BodyBudget::Hold first(budget);
        first.vouch();
        EXPECT_TRUE(first.grow_to(60));
        std::optional<BodyBudget::Hold> second(std::in_place, budget);
        second->vouch();
        EXPECT_TRUE(second->grow_to(30));
        EXPECT_TRUE(second->grow_to(20));  // never shrinks
        EXPECT_EQ(second->bytes(), 30u);
        // Past the bound nothing is taken, and what was held stays.
        EXPECT_FALSE(second->has_room_for(11));
        EXPECT_FALSE(second->grow_to(41));
        EXPECT_EQ(second->bytes(), 30u);
        EXPECT_EQ(budget.held(), 90u);
        EXPECT_TRUE(second->has_room_for(10));
        EXPECT_TRUE(second->grow_to(40));
        EXPECT_EQ(budget.held(), 100u);
        second->shrink_to(35);
        second->shrink_to(50);  // never grows
        EXPECT_EQ(second->bytes(), 35u);
        EXPECT_EQ(budget.held(), 95u);
        EXPECT_TRUE(second->grow_to(40));
        BodyBudget::Hold empty(budget);
        EXPECT_TRUE(empty.grow_to(0));
        EXPECT_FALSE(empty.grow_to(1));
        second.reset();
        EXPECT_EQ(budget.held(), 60u);
        first.release();
        EXPECT_EQ(budget.held(), 0u);
        empty.vouch();
        EXPECT_TRUE(empty.grow_to(100));
    }
    EXPECT_EQ(budget.held(), 0u);
}

TEST(BodyBudget, StrangersHoldAQuarterTogetherAndNeverTakeAVouchedBodysRoom) {
    BodyBudget budget(100);
    BodyBudget::Hold stranger(budget);
    BodyBudget::Hold other(budget);
    EXPECT_FALSE(stranger.has_room_for(26));
    EXPECT_TRUE(stranger.grow_to(20));
    EXPECT_FALSE(other.grow_to(6));  // the share is theirs together
    EXPECT_TRUE(other.grow_to(5));
    EXPECT_EQ(budget.held_by_strangers(), 25u);
    // What a stranger gives back is the share's again.
    stranger.shrink_to(10);
    EXPECT_TRUE(other.grow_to(15));
    EXPECT_FALSE(other.grow_to(16));
    other.shrink_to(5);
    EXPECT_TRUE(stranger.grow_to(20));

    BodyBudget::Hold vouched(budget);
    vouched.vouch();
    EXPECT_TRUE(vouched.has_room_for(75));
    EXPECT_TRUE(vouched.grow_to(75));
    EXPECT_EQ(budget.held(), 100u);
    vouched.vouch();  // a part already taken stays where it was counted

    // A stranger refused by the whole bound takes nothing from the share.
    stranger.release();
    EXPECT_TRUE(vouched.grow_to(95));
    BodyBudget::Hold late(budget);
    EXPECT_FALSE(late.grow_to(1));
    EXPECT_EQ(budget.held_by_strangers(), 5u);
    vouched.release();
    EXPECT_TRUE(late.grow_to(20));
    other.release();
    late.release();
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_EQ(budget.held_by_strangers(), 0u);
}

}  // namespace
