/*
 * Keeps listeners under a mutex and calls them from a copy with the lock released, so a listener
 * may call listen without deadlocking.
 */
#include "dorvane/web/cut_offs.hpp"

namespace dorvane::web {

void AccountCutOffs::listen(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

void AccountCutOffs::cut_off(std::int64_t account_id) const {
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        listeners = listeners_;
    }
    for (const auto& listener : listeners) listener(account_id);
}

}  // namespace dorvane::web
