#pragma once
// The periodic removal of dead codes and tokens.

#include "dorvane/db/pool.hpp"

#include <chrono>
#include <memory>

namespace dorvane::web::sweep {

/// Stops the task; dropping the handle stops it too.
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

/// Sweeps at once, then every `period`; missed ticks fire at once.
SweepHandle spawn_sweep_task(const db::Pool& pool, std::chrono::seconds period);

}  // namespace dorvane::web::sweep
