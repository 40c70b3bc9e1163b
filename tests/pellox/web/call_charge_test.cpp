/*
 * Checks that a call's memory for tracker replies is charged against two limits at once: a share
 * common to the calls of one account, and a part of the body budget handed to that call. A charge
 * that either limit turns down leaves both as they were, and the refusal's text tells which one
 * was short. Destroying the charges empties the account's share but leaves the part as it stood.
 */
#include "pellox/web/call_charge.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/server/http.hpp"

namespace {

using pellox::web::AccountShares;
using pellox::web::CallCharge;
using quarnet::client::ReadBoundError;

// The body budget's part of one call: `room` bytes free.
class Part final : public net::server::HeldBeside {
public:
    explicit Part(std::size_t room) : room_(room) {}
    bool grow(std::size_t bytes) override {
        // Subtracting from the room cannot wrap while held stays within it, whereas adding bytes
        // to held could overflow for a huge request.
        if (bytes > room_ - held) return false;
        held += bytes;
        return true;
    }
    void shrink(std::size_t bytes) noexcept override { held -= bytes; }
    std::size_t held = 0;

private:
    std::size_t room_;
};

std::string refusal(CallCharge& charge, std::size_t bytes) {
    try {
        charge.grow(bytes);
    } catch (const ReadBoundError& e) {
        return e.what();
    }
    return "taken";
}

TEST(CallCharge, AnAccountsCallsShareItsPartAndTheBudgetsRoomBoundsEach) {
    const auto shares = std::make_shared<AccountShares>(std::size_t{1} << 20);
    const std::string past_share =
        "the tracker's replies to this account's tool calls passed the 1 MiB they may hold in memory at once; ask "
        "for less at a time";
    auto part = std::make_shared<Part>(std::size_t{768} << 10);
    {
        CallCharge first(shares, 1, part);
        CallCharge second(shares, 1, nullptr);
        CallCharge other(shares, 2, nullptr);
        EXPECT_EQ(refusal(first, 600 << 10), "taken");
        EXPECT_EQ(refusal(second, 500 << 10), past_share);  // the account's two calls share its part
        EXPECT_EQ(refusal(other, 1 << 20), "taken");         // another account's is its own
        // 800 KiB would fit the account's share of 1024 but not the 768 in this call's part.
        EXPECT_EQ(refusal(first, 200 << 10),
                  "the service has no memory free for the tracker's replies to this tool call now; try again shortly");
        // A refusal takes nothing, from either.
        EXPECT_EQ(shares->held(1), std::size_t{600} << 10);
        EXPECT_EQ(part->held, std::size_t{600} << 10);
        first.shrink(400 << 10);
        EXPECT_EQ(part->held, std::size_t{200} << 10);
        // Now 200 and 500 make 700 KiB, so the room that first gave up is open to second.
        EXPECT_EQ(refusal(second, 500 << 10), "taken");
        EXPECT_EQ(shares->held(1), std::size_t{700} << 10);
    }
    // The account's part goes back with its calls; the budget's stays with the answer.
    EXPECT_EQ(shares->held(1), 0u);
    EXPECT_EQ(shares->held(2), 0u);
    EXPECT_EQ(part->held, std::size_t{200} << 10);
}

}  // namespace
