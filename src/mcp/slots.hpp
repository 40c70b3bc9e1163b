#pragma once
// Bounds on what callers hold at once. A Slots hands out at most its limit
// of slots, each given back when its Slot is dropped; one may lie within a
// wider Slots that each of its slots also counts against (an account's
// calls in flight within the service's held connections).
//
//   auto calls = std::make_shared<mcp::Slots>(32, held);
//   auto slot = mcp::Slots::take(calls);
//   if (!slot) ...  // slot.error(): which bound is full

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>

namespace mcp {

class Slots;

/// One place in a bound, given back when it is dropped; empty holds nothing.
class Slot {
public:
    Slot() = default;
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { give_back(); }

    explicit operator bool() const { return from_ != nullptr; }
    /// Gives the place back now; nothing when empty.
    void give_back();

private:
    friend class Slots;
    explicit Slot(std::shared_ptr<Slots> from) : from_(std::move(from)) {}
    std::shared_ptr<Slots> from_;
};

/// Safe from any thread.
class Slots {
public:
    /// Which bound had no room.
    enum class Full {
        /// This one.
        own,
        /// The one it lies within.
        within,
    };

    /// `within`, when given, counts every slot taken here too.
    explicit Slots(std::size_t limit, std::shared_ptr<Slots> within = nullptr)
        : limit_(limit), within_(std::move(within)) {}

    /// A slot of `slots`, or which bound is full.
    static std::expected<Slot, Full> take(const std::shared_ptr<Slots>& slots);

    std::size_t limit() const { return limit_; }
    /// The slots out now.
    std::size_t taken() const { return taken_.load(); }

private:
    friend class Slot;
    /// Takes one here alone.
    bool take_here();
    /// Takes one here and in every bound this one lies within.
    bool take_one();
    void give_one();

    const std::size_t limit_;
    const std::shared_ptr<Slots> within_;
    std::atomic<std::size_t> taken_ = 0;
};

}  // namespace mcp
