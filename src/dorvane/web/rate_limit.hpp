#pragma once
// How often something anyone may do (an OAuth client registration) is done
// from one client address: a bucket per address, holding up to an hour's
// allowance and refilled evenly over the hour. No bucket is shared by every
// address, so that a few addresses cannot use up everyone's. Kept in
// memory, so that a refusal costs no store work; an address's bucket is
// dropped once it is full again, and the table of buckets has a bound of
// its own.

#include "net/peer_address.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace dorvane::web {

class RateLimit {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Settings {
        /// What one client address may do in an hour.
        std::uint32_t per_address_per_hour = 60;
        /// The addresses with a bucket of their own; past it, addresses
        /// without one are refused until a bucket fills again.
        std::size_t max_addresses = 100'000;
    };

    /// Why it was refused, and when to try again.
    struct Refusal {
        /// Whole seconds, at least 1.
        std::chrono::seconds retry_after;
        /// The address's own bucket was empty (else the table of buckets
        /// was full).
        bool per_address = false;
    };

    explicit RateLimit(Settings settings, Clock clock = std::chrono::steady_clock::now);

    /// Takes one from `address`'s bucket, or none when it is empty.
    /// Addresses without one (requests built whole) share a bucket.
    std::optional<Refusal> take(const std::optional<net::IpAddress>& address);

    /// The addresses holding a bucket now.
    std::size_t addresses() const;

private:
    // client_key's.
    using Key = std::string;
    struct Bucket {
        /// Tokens at `at`, fractions included.
        double tokens = 0;
        std::chrono::steady_clock::time_point at;
    };

    double level(const Bucket& bucket, double per_hour, std::chrono::steady_clock::time_point now) const;
    // Drops the buckets that are full again.
    void drop_full(std::chrono::steady_clock::time_point now);

    Settings settings_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::map<Key, Bucket> buckets_;
    std::chrono::steady_clock::time_point dropped_at_;
};

}  // namespace dorvane::web
