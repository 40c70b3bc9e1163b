#include "net/server/body_budget.hpp"

namespace net::server {

bool BodyBudget::take(std::size_t bytes) {
    // A counter alone: nothing else is ordered by it.
    std::size_t now = held_.load(std::memory_order_relaxed);
    do {
        if (bytes > bound_ - now) return false;
    } while (!held_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
}

bool BodyBudget::Hold::grow_to(std::size_t bytes) {
    if (bytes <= bytes_) return true;
    if (!budget_.take(bytes - bytes_)) return false;
    bytes_ = bytes;
    return true;
}

void BodyBudget::Hold::release() noexcept {
    if (bytes_ == 0) return;
    budget_.held_.fetch_sub(bytes_, std::memory_order_relaxed);
    bytes_ = 0;
}

}  // namespace net::server
