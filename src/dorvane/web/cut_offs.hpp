#pragma once
// Tells whoever keeps per-account state of their own (the MCP side's
// sessions) that an account lost its access: banned, forced to sign out, or
// deleted. The front knows nothing of who listens.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace dorvane::web {

class AccountCutOffs {
public:
    using Listener = std::function<void(std::int64_t account_id)>;

    /// Adds a listener; it is called on the thread that cut the account off
    /// and must not block.
    void listen(Listener listener);
    void cut_off(std::int64_t account_id) const;

private:
    mutable std::mutex mutex_;
    std::vector<Listener> listeners_;
};

}  // namespace dorvane::web
