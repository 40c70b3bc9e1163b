#include "dorvane/web/rate_limit.hpp"

#include <algorithm>
#include <cmath>

#include <netinet/in.h>

namespace dorvane::web {
namespace {

using std::chrono::steady_clock;

constexpr double seconds_per_hour = 3600;

// How often full buckets are looked for while the table is below its bound.
constexpr auto drop_interval = std::chrono::minutes(1);

// An IPv4 address as an IPv6 socket on both families sees it.
bool is_mapped_v4(const net::IpAddress& address) {
    const auto& b = address.bytes;
    return address.family == AF_INET6 && std::all_of(b.begin(), b.begin() + 10, [](auto x) { return x == 0; }) &&
           b[10] == 0xFF && b[11] == 0xFF;
}

}  // namespace

RateLimit::RateLimit(Settings settings, Clock clock)
    : settings_(settings), clock_(std::move(clock)) {
    const auto now = clock_();
    total_ = Bucket{.tokens = static_cast<double>(settings_.total_per_hour), .at = now};
    dropped_at_ = now;
}

RateLimit::Key RateLimit::key_of(const std::optional<net::IpAddress>& address) {
    Key key{};
    if (!address) return key;
    if (address->family == AF_INET || is_mapped_v4(*address)) {
        const std::size_t at = address->family == AF_INET ? 0 : 12;
        key[0] = 4;
        std::copy_n(address->bytes.begin() + static_cast<std::ptrdiff_t>(at), 4, key.begin() + 1);
    } else {
        key[0] = 6;
        std::copy_n(address->bytes.begin(), 8, key.begin() + 1);
    }
    return key;
}

double RateLimit::level(const Bucket& bucket, double per_hour, steady_clock::time_point now) const {
    const double elapsed = std::chrono::duration<double>(now - bucket.at).count();
    return std::min(per_hour, bucket.tokens + std::max(0.0, elapsed) * per_hour / seconds_per_hour);
}

void RateLimit::drop_full(steady_clock::time_point now) {
    const double per_hour = settings_.per_address_per_hour;
    std::erase_if(buckets_, [&](const auto& entry) { return level(entry.second, per_hour, now) >= per_hour; });
    dropped_at_ = now;
}

std::optional<RateLimit::Refusal> RateLimit::take(const std::optional<net::IpAddress>& address) {
    const double own_rate = settings_.per_address_per_hour;
    const double total_rate = settings_.total_per_hour;
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    if (now - dropped_at_ >= drop_interval || buckets_.size() >= settings_.max_addresses) {
        drop_full(now);
    }
    const Key key = key_of(address);
    const auto found = buckets_.find(key);
    // An address without a bucket has a full one.
    const double own = found != buckets_.end() ? level(found->second, own_rate, now) : own_rate;
    const double total = level(total_, total_rate, now);
    const bool room = found != buckets_.end() || buckets_.size() < settings_.max_addresses;
    if (own < 1 || total < 1 || !room) {
        // When the empty buckets hold one again; a full table waits for
        // buckets to fill, which the drop looks for every minute.
        double wait = 0;
        if (own < 1) wait = (1 - own) * seconds_per_hour / own_rate;
        if (total < 1) wait = std::max(wait, (1 - total) * seconds_per_hour / total_rate);
        if (!room) wait = std::max(wait, std::chrono::duration<double>(drop_interval).count());
        const auto seconds = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(wait)));
        return Refusal{.retry_after = std::chrono::seconds(seconds), .per_address = own < 1};
    }
    buckets_[key] = Bucket{.tokens = own - 1, .at = now};
    total_ = Bucket{.tokens = total - 1, .at = now};
    return std::nullopt;
}

std::size_t RateLimit::addresses() const {
    std::lock_guard lock(mutex_);
    return buckets_.size();
}

}  // namespace dorvane::web
