/*
 * Keeps token buckets that refill by arithmetic instead of a timer: a bucket stores its tokens and
 * the time of its last take, and its present level is worked out when asked for. One mutex covers
 * each take from the sweep to the write, so two requests cannot spend the same token.
 */
#include "dorvane/web/rate_limit.hpp"

#include "dorvane/web/client_address.hpp"

#include <algorithm>
#include <cmath>

namespace dorvane::web {
namespace {

using std::chrono::steady_clock;

constexpr double seconds_per_hour = 3600;

// How often full buckets are looked for while the table is below its bound.
constexpr auto drop_interval = std::chrono::minutes(1);

}  // namespace

RateLimit::RateLimit(Settings settings, Clock clock)
    : settings_(settings), clock_(std::move(clock)) {
    dropped_at_ = clock_();
}

double RateLimit::level(const Bucket& bucket, double per_hour, steady_clock::time_point now) const {
    const double elapsed = std::chrono::duration<double>(now - bucket.at).count();
    // At 60 an hour, 0.5 tokens become 0.5 + 30 * 60 / 3600 = 1 after 30 seconds.
    return std::min(per_hour, bucket.tokens + std::max(0.0, elapsed) * per_hour / seconds_per_hour);
}

void RateLimit::drop_full(steady_clock::time_point now) {
    const double per_hour = settings_.per_address_per_hour;
    // Dropping a full bucket changes nothing for its address, which starts full again.
    std::erase_if(buckets_, [&](const auto& entry) { return level(entry.second, per_hour, now) >= per_hour; });
    dropped_at_ = now;
}

std::optional<RateLimit::Refusal> RateLimit::take(const std::optional<net::IpAddress>& address) {
    const double own_rate = settings_.per_address_per_hour;
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    if (now - dropped_at_ >= drop_interval || buckets_.size() >= settings_.max_addresses) {
        drop_full(now);
    }
    const Key key = client_key(address);
    const auto found = buckets_.find(key);
    if (found == buckets_.end()) {
        if (buckets_.size() >= settings_.max_addresses) {
            // A full table waits for buckets to fill, which the drop looks for every minute.
            const auto wait = std::chrono::duration_cast<std::chrono::seconds>(drop_interval);
            return Refusal{.retry_after = wait, .per_address = false};
        }
    }
    // An address without a bucket has a full one.
    const double own = found != buckets_.end() ? level(found->second, own_rate, now) : own_rate;
    if (own < 1) {
        // The time until one whole token: a level of 0.25 at 60 an hour gives 0.75 * 3600 / 60 =
        // 45 seconds.
        const double wait = (1 - own) * seconds_per_hour / own_rate;
        const auto seconds = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(wait)));
        return Refusal{.retry_after = std::chrono::seconds(seconds), .per_address = true};
    }
    // Written on success alone, so a refused try neither costs tokens nor delays the refill.
    buckets_[key] = Bucket{.tokens = own - 1, .at = now};
    return std::nullopt;
}

std::size_t RateLimit::addresses() const {
    std::lock_guard lock(mutex_);
    return buckets_.size();
}

}  // namespace dorvane::web
