#pragma once
// What a hosted tool call holds of its tracker's replies, charged like a
// request body: against the service's body budget, in the part its own
// message holds (net::server::HeldBeside), and against its account's share,
// which all the account's calls hold together, so that one account's reads
// never take the room of another's. Past either, the read fails at once
// with quarnet::client::ReadBoundError, and so does the call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "quarnet/client.hpp"

namespace net::server {
class HeldBeside;
}

namespace pellox::web {

/// What each account's tool calls hold of their trackers' replies together,
/// at most `bound` bytes an account.
class AccountShares {
public:
    explicit AccountShares(std::size_t bound) : bound_(bound) {}
    AccountShares(const AccountShares&) = delete;
    AccountShares& operator=(const AccountShares&) = delete;

    std::size_t bound() const { return bound_; }
    /// Takes `bytes` more for `account`; false, taking nothing, past its bound.
    bool take(std::int64_t account, std::size_t bytes);
    void give_back(std::int64_t account, std::size_t bytes) noexcept;
    /// What `account`'s calls hold now.
    std::size_t held(std::int64_t account) const;

private:
    const std::size_t bound_;
    mutable std::mutex mutex_;
    /// Only accounts that hold something.
    std::unordered_map<std::int64_t, std::size_t> held_;
};

/// The ReadCharge of one tool call of `account`: its account's share, then
/// the call's part of the body budget (none for a call that came without
/// one). Gives the account's share back when it goes; the budget's part goes
/// with the message's, once the call's answer is written.
class CallCharge final : public quarnet::client::ReadCharge {
public:
    CallCharge(std::shared_ptr<AccountShares> shares, std::int64_t account,
               std::shared_ptr<net::server::HeldBeside> beside);
    ~CallCharge() override;
    CallCharge(const CallCharge&) = delete;
    CallCharge& operator=(const CallCharge&) = delete;

    void grow(std::size_t bytes) override;
    void shrink(std::size_t bytes) noexcept override;

private:
    std::shared_ptr<AccountShares> shares_;
    std::int64_t account_;
    std::shared_ptr<net::server::HeldBeside> beside_;
    /// Taken from the account's share, and from the budget alike.
    std::size_t taken_ = 0;
};

}  // namespace pellox::web
