/*
 * Charges what a connection's buffer and request hold past their free parts as one sum on a single
 * hold.
 */
#include "net/server/head_charge.hpp"

namespace net::server {
namespace {

std::size_t past(std::size_t bytes, std::size_t free) { return bytes > free ? bytes - free : 0; }

}  // namespace

bool HeadCharge::settle(std::size_t buffer, std::size_t request) {
    // 20 KiB of buffer and 21 KiB of request charge 4 + 1 = 5 KiB.
    const std::size_t charge = past(buffer, free_read_buffer) + past(request, free_request_head);
    if (charge > hold_.bytes()) {
        if (!hold_.grow_to(charge)) return false;
    } else {
        hold_.shrink_to(charge);
    }
    buffer_ = buffer;
    request_ = request;
    return true;
}

}  // namespace net::server
