/*
 * Counts the reply bytes that tool calls hold, first against a per-account total under a mutex,
 * then against the optional body budget. A call's charge records what it took from both, and its
 * destructor returns what is left of the account's part.
 */
#include "pellox/web/call_charge.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "net/server/http.hpp"

namespace pellox::web {

bool AccountShares::take(std::int64_t account, std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    std::size_t& held = held_[account];
    // Compared by subtraction, so that a huge `bytes` cannot overflow a sum; `held` stays within
    // `bound_`, so the difference does not wrap. With a bound of 100 and 60 held, 40 more fit and
    // 41 are refused.
    if (bytes > bound_ - held) {
        // The lookup above may have just inserted a zero entry, which a refusal removes again.
        if (held == 0) held_.erase(account);
        return false;
    }
    held += bytes;
    return true;
}

void AccountShares::give_back(std::int64_t account, std::size_t bytes) noexcept {
    const std::lock_guard lock(mutex_);
    const auto found = held_.find(account);
    if (found == held_.end()) return;
    found->second -= std::min(bytes, found->second);
    if (found->second == 0) held_.erase(found);
}

std::size_t AccountShares::held(std::int64_t account) const {
    const std::lock_guard lock(mutex_);
    const auto found = held_.find(account);
    return found == held_.end() ? 0 : found->second;
}

CallCharge::CallCharge(std::shared_ptr<AccountShares> shares, std::int64_t account,
                       std::shared_ptr<net::server::HeldBeside> beside)
    : shares_(std::move(shares)), account_(account), beside_(std::move(beside)) {}

CallCharge::~CallCharge() { shares_->give_back(account_, taken_); }

void CallCharge::grow(std::size_t bytes) {
    if (!shares_->take(account_, bytes)) {
        throw quarnet::client::ReadBoundError(fmt::format(
            "the tracker's replies to this account's tool calls passed the {} they may hold in memory at once; "
            "ask for less at a time",
            base::text::size_text(shares_->bound())));
    }
    if (beside_ && !beside_->grow(bytes)) {
        // `taken_` does not count these bytes yet, so the destructor would not return them.
        shares_->give_back(account_, bytes);
        throw quarnet::client::ReadBoundError(
            "the service has no memory free for the tracker's replies to this tool call now; try again shortly");
    }
    taken_ += bytes;
}

void CallCharge::shrink(std::size_t bytes) noexcept {
    // Clamped to this call's own part, so that it cannot give back bytes that the account's other
    // calls hold.
    bytes = std::min(bytes, taken_);
    if (beside_) beside_->shrink(bytes);
    shares_->give_back(account_, bytes);
    taken_ -= bytes;
}

}  // namespace pellox::web
