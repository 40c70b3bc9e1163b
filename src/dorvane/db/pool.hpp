#pragma once
// The store's connection options, read from a database URL, and the shared
// connection pool. Every statement runs on the runtime's bounded blocking
// pool, never on an I/O thread:
//
//   auto account = co_await pool.with_connection("fetching account by id", [id](Connection& c) { ... });

#include "dorvane/db/sqlite.hpp"

#include "net/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

namespace dorvane::db {

struct ConnectOptions {
    /// The file path, percent-decoded; empty for an anonymous in-memory database.
    std::string filename;
    bool in_memory = false;
    bool read_only = false;
    std::optional<bool> shared_cache;
    bool immutable = false;
    std::optional<std::string> vfs;
};

/// Reads "sqlite://PATH?key=value&..." (or "sqlite:PATH" or a bare path);
/// an unknown key or value fails with "error with configuration: ...", and
/// a text that begins with another scheme and "://" fails naming the forms
/// it takes.
ConnectOptions parse_url(std::string_view url);

/// The folder that must exist before the database file can be created;
/// none for in-memory URLs, unreadable URLs (another scheme's too) and bare
/// file names.
std::optional<std::filesystem::path> parent_dir_for_url(std::string_view url);

struct PoolSettings {
    std::size_t max_connections = 10;
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
    std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
    int busy_timeout_ms = 5000;
    /// Once stopped, a statement waiting on another connection's lock gives
    /// up at once instead of at the busy timeout.
    std::stop_token give_up;
};

/// A shared handle: copies use the same connections. Callers wait for a
/// free connection in arrival order, up to the acquire timeout.
class Pool {
public:
    Pool(net::Runtime& runtime, ConnectOptions options, PoolSettings settings = {});

    class Lease {
    public:
        Lease(Lease&&) noexcept = default;
        ~Lease();
        Connection& operator*() const { return *connection_; }
        Connection* operator->() const { return connection_.get(); }

    private:
        friend class Pool;
        Lease(std::shared_ptr<void> state, std::unique_ptr<Connection> connection,
              std::chrono::steady_clock::time_point born);
        std::shared_ptr<void> state_;
        std::unique_ptr<Connection> connection_;
        std::chrono::steady_clock::time_point born_;
    };

    /// Blocks until a connection is free (call only on the blocking pool);
    /// fails with "pool timed out while waiting for an open connection".
    Lease acquire() const;

    /// Runs `job` with a pooled connection on the blocking pool. Its failure,
    /// waiting for the connection included, comes out under `context`, unless
    /// the job named the step that failed itself (a base::ContextError, as
    /// each step of a multi-step write is): that stands alone. Jobs capture
    /// strings by reference: g++ 12 frees by-value captures of a temporary
    /// inside a co_await expression twice.
    template <class Job>
    boost::asio::awaitable<std::invoke_result_t<Job&, Connection&>> with_connection(std::string_view context,
                                                                                    Job job) const {
        const net::WorkPool& blocking = runtime_->pools().blocking;
        return blocking.run([pool = *this, context = std::string(context), job = std::move(job)]() mutable {
            try {
                auto lease = pool.acquire();
                return job(*lease);
            } catch (const base::ContextError&) {
                throw;
            } catch (...) {
                base::rethrow_with_context(context);
            }
        });
    }

    /// The same for a job that writes: it waits for its write turn first,
    /// holding no thread and no connection while it does, so that reads
    /// go on beside a queue of writers, and holds the turn to its end. A
    /// turn not had within the busy timeout fails it as a locked database.
    template <class Job>
    boost::asio::awaitable<std::invoke_result_t<Job&, Connection&>> with_write(std::string_view context,
                                                                               Job job) const {
        const std::string named(context);
        std::optional<WriteTurn> turn;
        try {
            turn.emplace(co_await take_write_turn());
        } catch (...) {
            base::rethrow_with_context(named);
        }
        // Named: g++ 12 mishandles a temporary argument of a co_await.
        auto work = [pool = *this, &named, &job, turn = std::move(turn)]() mutable {
            try {
                auto lease = pool.acquire();
                lease->hold_turn(std::move(*turn));
                turn.reset();
                return job(*lease);
            } catch (const base::ContextError&) {
                throw;
            } catch (...) {
                base::rethrow_with_context(named);
            }
        };
        co_return co_await runtime_->pools().blocking.run(std::move(work));
    }

    /// Writes of this pool waiting for their turn now.
    std::size_t writes_waiting() const;

    /// The runtime whose blocking pool the statements use.
    net::Runtime& runtime() const { return *runtime_; }

private:
    /// The turn of a job that writes, waited for on no thread.
    boost::asio::awaitable<WriteTurn> take_write_turn() const;

    struct State;
    net::Runtime* runtime_;
    std::shared_ptr<State> state_;
};

}  // namespace dorvane::db
