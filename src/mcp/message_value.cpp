#include "mcp/message_value.hpp"

#include <utility>

#include "sys/heap.hpp"

namespace mcp {

MessageValue& MessageValue::operator=(MessageValue&& other) noexcept {
    if (this != &other) {
        reset();
        value_ = std::move(other.value_);
        disposal_ = std::move(other.disposal_);
    }
    return *this;
}

MessageValue MessageValue::take(std::string_view key) {
    if (!value_.is_object()) return MessageValue(nullptr, disposal_);
    const auto found = value_.find(key);
    if (found == value_.end()) return MessageValue(nullptr, disposal_);
    return MessageValue(std::move(*found), disposal_);
}

namespace {

// A message's value, freed in place where its Disposal runs this, or, if it
// is dropped unrun (no room to hand it on, a pool that stopped), where it is
// dropped. Its charge goes after the value. It holds the charge alone, not
// the Disposal, whose runner may hold the very pool the job waits in.
class FreeJob {
public:
    FreeJob(Raw value, std::shared_ptr<const void> charge, bool give_back) noexcept
        : value_(std::move(value)), charge_(std::move(charge)), give_back_(give_back) {}
    FreeJob(FreeJob&&) noexcept = default;
    FreeJob& operator=(FreeJob&&) = delete;
    ~FreeJob() { base::json::free_in_place(value_); }

    void operator()() noexcept {
        base::json::free_in_place(value_);
        if (give_back_) sys::heap::give_back_free_pages();
        charge_.reset();
    }

private:
    Raw value_;
    std::shared_ptr<const void> charge_;
    bool give_back_;
};

}  // namespace

void MessageValue::reset() noexcept {
    auto disposal = std::move(disposal_);
    if (!value_.is_null() && disposal && disposal->free) {
        try {
            disposal->free(FreeJob(std::move(value_), disposal->charge, disposal->give_back));
            return;
        } catch (...) {
            // No room to hand it on: the job took the value and freed it as it went.
        }
    }
    base::json::free_in_place(value_);
}

}  // namespace mcp
