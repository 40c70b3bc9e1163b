#pragma once
// One bound on the bytes of request bodies held in memory at once, over
// every connection: each body takes its part before it is read (a declared
// length whole, a chunked body as it grows) and gives it back when its
// request is done with it.
//
//   net::server::BodyBudget budget(256 << 20);
//   net::server::BodyBudget::Hold hold(budget);
//   if (!hold.grow_to(length)) ... refuse the body ...

#include <atomic>
#include <cstddef>

namespace net::server {

class BodyBudget {
public:
    explicit BodyBudget(std::size_t bytes) : bound_(bytes) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    /// The bytes taken now.
    std::size_t held() const { return held_.load(std::memory_order_relaxed); }

    /// One request's part: nothing at first, given back whole when it goes.
    class Hold {
    public:
        explicit Hold(BodyBudget& budget) : budget_(budget) {}
        ~Hold() { release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        /// Takes what makes the part `bytes` in all; false, taking nothing,
        /// when that would pass the bound. A smaller `bytes` keeps the part.
        bool grow_to(std::size_t bytes);
        /// Gives the part back now.
        void release() noexcept;
        std::size_t bytes() const { return bytes_; }

    private:
        BodyBudget& budget_;
        std::size_t bytes_ = 0;
    };

private:
    bool take(std::size_t bytes);

    const std::size_t bound_;
    std::atomic<std::size_t> held_{0};
};

}  // namespace net::server
