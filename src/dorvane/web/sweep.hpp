#pragma once
// The periodic removal of dead codes and tokens.

#include "dorvane/db/pool.hpp"

#include <chrono>
#include <memory>

namespace dorvane::web::sweep {

/// Stops the task, between two steps of a sweep at the latest; dropping the
/// handle stops it too.
class SweepHandle {
public:
    struct State;
    explicit SweepHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    SweepHandle(SweepHandle&&) noexcept = default;
    ~SweepHandle();
    void abort();

private:
    std::shared_ptr<State> state_;
};

/// A registered client that no signed-in account has claimed lasts this long.
inline constexpr std::chrono::seconds unclaimed_client_lifetime = std::chrono::hours(24);

/// Sweeps at once, then every `period`; missed ticks fire at once. Removes
/// dead codes and tokens, and the clients older than
/// unclaimed_client_lifetime that no account claimed (reached their consent
/// page or was issued a code), each in short steps.
SweepHandle spawn_sweep_task(const db::Pool& pool, std::chrono::seconds period);

}  // namespace dorvane::web::sweep
