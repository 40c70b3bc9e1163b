// The sweep of OAuth clients that no account took into use.

#include "dorvane/db/records.hpp"

namespace dorvane::db {

Task<std::int64_t> sweep_unclaimed_clients(const Pool& pool, std::int64_t registered_before) {
    co_return co_await pool.with_connection("sweeping unclaimed oauth clients", [registered_before](Connection& c) {
        // Their codes and tokens, if any were written by hand, go with them.
        Statement del(c, "DELETE FROM oauth_clients WHERE granted_at IS NULL AND created_at < ?");
        return del.bind(registered_before).run();
    });
}

}  // namespace dorvane::db
