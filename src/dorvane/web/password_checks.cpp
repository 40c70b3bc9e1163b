// Password hashing and checks on the hashing pool, and the refusal of a
// flood of them.

#include "dorvane/web/accounts.hpp"

#include "dorvane/password.hpp"

#include "base/log/rate_limited.hpp"
#include "net/server/http.hpp"

#include <utility>

namespace dorvane::web::accounts {
namespace {

// About what the queue takes to drain when it is full.
constexpr std::string_view retry_after_seconds = "2";

// The queue is full: `page` answers 503 and the client comes back later.
[[noreturn]] void refuse(BusyPage page) {
    static base::log::RateLimited refusals(log_target, "refusing a password check with 503: the hashing queue is full");
    refusals.warn();
    Response answer = page(503, "Too many passwords are being checked right now. Try again in a few seconds.");
    answer.headers.add("Retry-After", std::string(retry_after_seconds));
    answer.refused_at_bound = true;
    throw net::server::Rejection(std::move(answer));
}

// `job` on the hashing pool, or the refusal.
template <class Job>
Task<std::invoke_result_t<Job&>> on_hashing_pool(const AppState& state, BusyPage page, Job job) {
    try {
        co_return co_await state.pools.hashing.run(std::move(job));
    } catch (const net::PoolFull&) {
        refuse(page);
    }
}

}  // namespace

Task<std::string> hash_new_password(const AppState& state, const std::string& password, BusyPage page) {
    co_return co_await on_hashing_pool(state, page, [&password] { return password::hash_password(password); });
}

Task<bool> password_matches(const AppState& state, const std::string& password, const std::string& phc,
                            BusyPage page) {
    co_return co_await on_hashing_pool(state, page,
                                       [&password, &phc] { return password::verify_password(password, phc); });
}

}  // namespace dorvane::web::accounts
