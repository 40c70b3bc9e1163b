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

void MessageValue::reset() noexcept {
    // The charge goes after the value: the job that frees it holds it. The
    // job holds the charge alone, not the Disposal, whose runner may hold
    // the very pool the job waits in.
    auto disposal = std::move(disposal_);
    if (!value_.is_null() && disposal && disposal->free) {
        try {
            disposal->free([value = std::move(value_), charge = disposal->charge,
                            give_back = disposal->give_back]() mutable {
                Raw().swap(value);
                if (give_back) sys::heap::give_back_free_pages();
                charge.reset();
            });
            return;
        } catch (...) {
            // No room to hand it on: freed here, whatever the job took.
        }
    }
    Raw().swap(value_);
}

}  // namespace mcp
