/*
 * Counts slots along a chain of bounds without a lock: taking works outwards and undoes its counts
 * when a wider bound is full; giving back walks the same chain.
 */
#include "mcp/slots.hpp"

namespace mcp {

Slot& Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        give_back();
        from_ = std::move(other.from_);
    }
    return *this;
}

void Slot::give_back() {
    // Emptying from_ first makes a second call, or the destructor, give nothing back.
    if (auto from = std::move(from_)) from->give_one();
}

bool Slots::take_here() {
    auto now = taken_.load();
    do {
        // A failed exchange reloads `now`, so the limit is tested again: two callers at 31 of 32
        // cannot both win.
        if (now >= limit_) return false;
    } while (!taken_.compare_exchange_weak(now, now + 1));
    return true;
}

bool Slots::take_one() {
    if (!take_here()) return false;
    if (within_ && !within_->take_one()) {
        taken_.fetch_sub(1);
        return false;
    }
    return true;
}

void Slots::give_one() {
    taken_.fetch_sub(1);
    if (within_) within_->give_one();
}

std::expected<Slot, Slots::Full> Slots::take(const std::shared_ptr<Slots>& slots) {
    if (!slots->take_here()) return std::unexpected(Full::own);
    if (slots->within_ && !slots->within_->take_one()) {
        slots->taken_.fetch_sub(1);
        return std::unexpected(Full::within);
    }
    return Slot(slots);
}

}  // namespace mcp
