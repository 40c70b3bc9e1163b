/*
 * Counts bytes against bounds with atomic counters and no lock. A stranger's bytes count both in
 * the strangers' share and in the whole, and a Hold remembers what it took, so that it passes the
 * budget only what changes.
 */
#include "net/server/body_budget.hpp"

namespace net::server {
namespace {

// Counters alone: nothing else is ordered by them.
bool take_within(std::atomic<std::size_t>& held, std::size_t bound, std::size_t bytes) {
    std::size_t now = held.load(std::memory_order_relaxed);
    do {
        // Subtracting avoids the overflow that now + bytes could have, and held never passes its
        // bound. With a bound of 100 and 90 held, 10 fit and 11 do not. A failed exchange reloads
        // `now`, so the check is made again.
        if (bytes > bound - now) return false;
    } while (!held.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
}

bool room_within(const std::atomic<std::size_t>& held, std::size_t bound, std::size_t bytes) {
    return bytes <= bound - held.load(std::memory_order_relaxed);
}

}  // namespace

bool BodyBudget::take(std::size_t bytes, bool stranger) {
    if (stranger && !take_within(strangers_held_, strangers_bound_, bytes)) return false;
    if (take_within(held_, bound_, bytes)) return true;
    // The share was taken first; undo that when the whole bound has no room.
    if (stranger) strangers_held_.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
}

void BodyBudget::give_back(std::size_t bytes, bool stranger) noexcept {
    held_.fetch_sub(bytes, std::memory_order_relaxed);
    if (stranger) strangers_held_.fetch_sub(bytes, std::memory_order_relaxed);
}

bool BodyBudget::Hold::has_room_for(std::size_t bytes) const {
    // Only a glance: another request may take the room before grow_to does.
    if (!vouched_ && !room_within(budget_.strangers_held_, budget_.strangers_bound_, bytes)) return false;
    return room_within(budget_.held_, budget_.bound_, bytes);
}

bool BodyBudget::Hold::grow_to(std::size_t bytes) {
    if (bytes <= bytes_) return true;
    // Growing from 40 to 100 takes 60.
    if (!budget_.take(bytes - bytes_, !vouched_)) return false;
    bytes_ = bytes;
    return true;
}

void BodyBudget::Hold::shrink_to(std::size_t bytes) noexcept {
    if (bytes >= bytes_) return;
    budget_.give_back(bytes_ - bytes, !vouched_);
    bytes_ = bytes;
}

void BodyBudget::Hold::release() noexcept {
    if (bytes_ == 0) return;
    // vouch() changes nothing while bytes are held, so this lowers the same counters that grow_to
    // raised.
    budget_.give_back(bytes_, !vouched_);
    bytes_ = 0;
}

}  // namespace net::server
