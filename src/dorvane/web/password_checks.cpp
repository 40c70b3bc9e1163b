// Password hashing and checks on the hashing pool, each charged to its
// client address, and the refusals of a flood of them and of a check that
// cannot have its memory.

#include "dorvane/web/accounts.hpp"

#include "dorvane/password.hpp"

#include "base/log/rate_limited.hpp"
#include "net/server/http.hpp"

#include <new>
#include <utility>

namespace dorvane::web::accounts {
namespace {

// About what the queue takes to drain when it is full.
constexpr std::string_view queue_retry_after_seconds = "2";
// An address's own share drains in a few checks' time.
constexpr std::string_view share_retry_after_seconds = "1";
// As the server's own answer when memory ran out.
constexpr std::string_view memory_retry_after_seconds = "5";

[[noreturn]] void refuse(BusyPage page, std::uint16_t status, std::string text, std::string_view retry_after) {
    Response answer = page(status, std::move(text));
    answer.headers.add("Retry-After", std::string(retry_after));
    answer.refused_at_bound = true;
    throw net::server::Rejection(std::move(answer));
}

// `job` on the hashing pool, charged to the request's client address, or
// the refusal: 429 past the address's share of the queue, 503 when the
// queue is full or the check has no memory for its work.
template <class Job>
Task<std::invoke_result_t<Job&>> on_hashing_pool(const AppState& state, const Request& request, BusyPage page,
                                                 Job job) {
    try {
        co_return co_await state.pools.hashing.run(std::move(job),
                                                   client_key(client_address(request, state.config.trusted_proxies)));
    } catch (const net::PoolShareFull&) {
        static base::log::RateLimited refusals(
            log_target, "refusing a password check with 429: its client address has its share of the hashing queue");
        refusals.warn();
        refuse(page, 429,
               "Too many passwords are being checked from your address right now. Try again in a few seconds.",
               share_retry_after_seconds);
    } catch (const net::PoolFull&) {
        static base::log::RateLimited refusals(log_target,
                                               "refusing a password check with 503: the hashing queue is full");
        refusals.warn();
        refuse(page, 503, "Too many passwords are being checked right now. Try again in a few seconds.",
               queue_retry_after_seconds);
    } catch (const std::bad_alloc&) {
        // Argon2's work memory, most likely, under an address-space limit:
        // no answer to whether the password matches.
        static base::log::RateLimited refusals(log_target,
                                               "refusing a password check with 503: no memory for its work");
        refusals.error();
        refuse(page, 503, "The server is short of memory to check your password. Try again in a few seconds.",
               memory_retry_after_seconds);
    }
}

}  // namespace

Task<std::string> hash_new_password(const AppState& state, const Request& request, const std::string& password,
                                    BusyPage page) {
    co_return co_await on_hashing_pool(state, request, page,
                                       [&password] { return password::hash_password(password); });
}

Task<bool> password_matches(const AppState& state, const Request& request, const std::string& password,
                            const std::string& phc, BusyPage page) {
    co_return co_await on_hashing_pool(state, request, page,
                                       [&password, &phc] { return password::verify_password(password, phc); });
}

}  // namespace dorvane::web::accounts
