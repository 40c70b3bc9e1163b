#pragma once
// What a request's head holds past what an ordinary head does, charged to
// the strangers' share of the body budget as it grows (a head is read
// before anyone is checked) and given back as it shrinks. Two things hold
// a head: the connection's read buffer, and the request's own copy of it
// (method, target, field names and values, and their index). Each holds
// up to its free part without charge, which any ordinary head stays within.
//
//   net::server::HeadCharge charge(budget);
//   if (!charge.request_holds(held_after_the_copy)) ... refuse the head ...
//   ... copy ...

#include "net/server/body_budget.hpp"

#include <cstddef>

namespace net::server {

/// What a connection's read buffer holds without charge.
inline constexpr std::size_t free_read_buffer = 16 * 1024;
/// What a request's copy of its head holds without charge: the field text
/// of a head of 16 KiB, and its request line (the target kept whole and as
/// its path and query) and field index in the shapes browsers send.
inline constexpr std::size_t free_request_head = 20 * 1024;

class HeadCharge {
public:
    explicit HeadCharge(BodyBudget& budget) : hold_(budget) {}

    /// The read buffer holds `bytes` from now on: false, changing nothing,
    /// when its charge has no room. Called before the buffer grows, and
    /// after it shrinks.
    bool buffer_holds(std::size_t bytes) { return settle(bytes, request_); }
    /// The request holds `bytes` of its head from now on: false, changing
    /// nothing, when its charge has no room. Called before the copy grows.
    bool request_holds(std::size_t bytes) { return settle(buffer_, bytes); }

private:
    bool settle(std::size_t buffer, std::size_t request);

    BodyBudget::Hold hold_;
    std::size_t buffer_ = 0;
    std::size_t request_ = 0;
};

}  // namespace net::server
