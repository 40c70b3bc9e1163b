#include "dorvane/db/write_turns.hpp"

namespace dorvane::db {

bool WriteTurns::take(std::chrono::milliseconds limit, const std::stop_token& give_up) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const bool mine = changed_.wait_until(lock, give_up, deadline, [&] { return serving_ == ticket; });
    if (mine) return true;
    if (serving_ != ticket) {
        abandoned_.insert(ticket);
        return false;
    }
    // The turn came as the wait ended: it passes on at once.
    advance();
    lock.unlock();
    changed_.notify_all();
    return false;
}

void WriteTurns::give_back() {
    {
        std::lock_guard lock(mutex_);
        advance();
    }
    changed_.notify_all();
}

std::size_t WriteTurns::waiting() const {
    std::lock_guard lock(mutex_);
    // The ticket being served is held, not waited for.
    const std::uint64_t holding = next_ticket_ > serving_ ? 1 : 0;
    return static_cast<std::size_t>(next_ticket_ - serving_ - holding) - abandoned_.size();
}

void WriteTurns::advance() {
    ++serving_;
    while (abandoned_.erase(serving_) > 0) ++serving_;
}

}  // namespace dorvane::db
