#pragma once
// One bound on the bytes of request bodies held in memory at once, over
// every connection: each body takes its part as it arrives and gives it
// back when its request is done with it. Bodies from callers no layer has
// checked (strangers) may hold only a share of it together, so that
// strangers cannot take the room of a signed-in caller's body. What a
// large request head holds past what an ordinary one does takes a
// stranger's part too (HeadCharge), since a head is read before anyone is
// checked.
//
//   net::server::BodyBudget budget(256 << 20);
//   net::server::BodyBudget::Hold hold(budget);
//   hold.vouch();  // the caller's credentials were checked
//   if (!hold.grow_to(received)) ... refuse the body ...

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace net::server {

class BodyBudget {
public:
    /// Strangers' bodies hold at most this part of the bound together.
    static constexpr std::size_t strangers_share_divisor = 4;

    explicit BodyBudget(std::size_t bytes) : bound_(bytes), strangers_bound_(bytes / strangers_share_divisor) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    /// The bytes taken now, by everyone and by strangers.
    std::size_t held() const { return held_.load(std::memory_order_relaxed); }
    std::size_t held_by_strangers() const { return strangers_held_.load(std::memory_order_relaxed); }

    /// One request's part: nothing at first, a stranger's until vouched
    /// for, given back whole when it goes.
    class Hold {
    public:
        explicit Hold(BodyBudget& budget) : budget_(budget) {}
        ~Hold() { release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        /// The caller's credentials were checked: the part may use the whole
        /// bound. Only while it holds nothing.
        void vouch() noexcept {
            if (bytes_ == 0) vouched_ = true;
        }
        /// Whether `bytes` more could be taken now; nothing is taken.
        bool has_room_for(std::size_t bytes) const;
        /// Whether a part of `bytes` could be held at all, were nothing
        /// else held: within the bound, or a stranger's share of it.
        bool could_ever_hold(std::size_t bytes) const {
            return bytes <= (vouched_ ? budget_.bound_ : budget_.strangers_bound_);
        }
        bool vouched() const { return vouched_; }
        /// Takes what makes the part `bytes` in all; false, taking nothing,
        /// when that would pass the bound or the strangers' share. A smaller
        /// `bytes` keeps the part.
        bool grow_to(std::size_t bytes);
        /// Gives back what passes `bytes`, keeping a smaller part.
        void shrink_to(std::size_t bytes) noexcept;
        /// Gives the part back now.
        void release() noexcept;
        std::size_t bytes() const { return bytes_; }

    private:
        BodyBudget& budget_;
        std::size_t bytes_ = 0;
        bool vouched_ = false;
    };

private:
    bool take(std::size_t bytes, bool stranger);
    void give_back(std::size_t bytes, bool stranger) noexcept;

    const std::size_t bound_;
    const std::size_t strangers_bound_;
    std::atomic<std::size_t> held_{0};
    std::atomic<std::size_t> strangers_held_{0};
};

/// A part that may outlive what took it (a request whose parsed message is
/// read and freed after its answer): it keeps its budget alive, and goes
/// back whole when its last owner lets it go, on whatever thread that is.
class KeptHold {
public:
    explicit KeptHold(std::shared_ptr<BodyBudget> budget) : budget_(std::move(budget)), hold_(*budget_) {}
    KeptHold(const KeptHold&) = delete;
    KeptHold& operator=(const KeptHold&) = delete;

    BodyBudget::Hold& hold() { return hold_; }
    const BodyBudget::Hold& hold() const { return hold_; }

private:
    std::shared_ptr<BodyBudget> budget_;  ///< first, so that it outlives the hold
    BodyBudget::Hold hold_;
};

}  // namespace net::server
