/*
 * Turns a database URL into connection options and an SQLite `file:` URI, and lends out a bounded
 * set of connections opened from it. An acquire queues by ticket, then reuses an idle connection
 * that is neither expired nor dead, or opens a new one; the lease's destructor hands it back to
 * the idle list or retires it. The ticket queue, the idle list and the count of open connections
 * are shared under one mutex, in a state that the pool and its leases own together. Writes queue
 * separately, through one turns object given to every connection.
 */
#include "dorvane/db/pool.hpp"

#include "dorvane/db/write_turns.hpp"

#include "base/url.hpp"
#include "net/server/extract.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace dorvane::db {
namespace {

std::string_view strip_scheme(std::string_view url) {
    if (url.starts_with("sqlite:")) {
        url.remove_prefix(7);
        if (url.starts_with("//")) {
            url.remove_prefix(2);
        }
    }
    return url;
}

// The scheme of a text that begins "scheme://" (RFC 3986 scheme
// characters); none otherwise, so a bare path holding "://" further on
// ("dir/a://b") has none.
std::optional<std::string_view> leading_scheme(std::string_view url) {
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (url.empty() || !is_alpha(url.front())) {
        return std::nullopt;
    }
    const auto end = url.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
    if (end == std::string_view::npos || !url.substr(end).starts_with("://")) {
        return std::nullopt;
    }
    return url.substr(0, end);
}

[[noreturn]] void configuration(std::string message) {
    throw StoreError(fmt::format("error with configuration: {}", message));
}

// The file name as an SQLite URI path: everything but unreserved bytes and "/" escaped.
std::string uri_path(std::string_view path) {
    std::string out;
    // The unsigned type matters: isalnum is undefined for negative values other than EOF, and a
    // byte above 127 must print as two hex digits. `a b?.db` becomes `a%20b%3F.db`, so its
    // question mark does not start the URI's query.
    for (const unsigned char c : path) {
        if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// Sets apart the in-memory databases of one process: without it two pools would form the same URI
// and share their tables.
std::atomic<std::uint64_t> memory_counter{0};

}  // namespace

ConnectOptions parse_url(std::string_view url) {
    // Taken as a path, another database's URL would start an empty store in
    // folders named after its scheme.
    if (const auto scheme = leading_scheme(url); scheme && *scheme != "sqlite") {
        throw StoreError(fmt::format("unsupported database URL scheme `{}`: use sqlite://PATH, sqlite:PATH, a bare "
                                     "PATH or sqlite::memory:",
                                     *scheme));
    }
    const std::string_view rest = strip_scheme(url);
    // The split comes before decoding, so an escaped question mark stays in the name:
    // `a%3Fb.db?mode=ro` gives the file `a?b.db`, opened read-only.
    const auto question = rest.find('?');
    const std::string_view database = rest.substr(0, question);
    ConnectOptions options;
    if (database == ":memory:") {
        options.in_memory = true;
    } else {
        options.filename = base::url::percent_decode(database);
    }
    if (question == std::string_view::npos) {
        return options;
    }
    net::server::UrlencodedPairs pairs(rest.substr(question + 1));
    // Pairs apply in order, so `mode=ro&mode=rw` ends writable. `mode=memory` is different: no
    // later mode clears in_memory.
    while (const auto pair = pairs.next()) {
        const std::string key = net::server::decode_urlencoded(pair->name);
        const std::string value = net::server::decode_urlencoded(pair->value);
        if (key == "mode") {
            if (value == "ro") {
                options.read_only = true;
            } else if (value == "rw" || value == "rwc") {
                options.read_only = false;
            } else if (value == "memory") {
                options.in_memory = true;
            } else {
                configuration(fmt::format("unknown value \"{}\" for `mode`", value));
            }
        } else if (key == "cache") {
            if (value != "shared" && value != "private") {
                configuration(fmt::format("unknown value \"{}\" for `cache`", value));
            }
            // Stays unset when the URL names no cache; the pool then adds no cache parameter to a
            // file's URI.
            options.shared_cache = value == "shared";
        } else if (key == "immutable") {
            if (value == "true" || value == "1") {
                options.immutable = true;
            } else if (value == "false" || value == "0") {
                options.immutable = false;
            } else {
                configuration(fmt::format("unknown value \"{}\" for `immutable`", value));
            }
        } else if (key == "vfs") {
            options.vfs = value;
        } else {
            configuration(fmt::format("unknown query parameter `{}` while parsing connection URL", key));
        }
    }
    return options;
}

std::optional<std::filesystem::path> parent_dir_for_url(std::string_view url) {
    if (url.starts_with("sqlite:")) {
        const std::string_view rest = strip_scheme(url);
        const auto question = rest.find('?');
        const std::string_view database = rest.substr(0, question);
        if (database == ":memory:" || database == "file::memory:") {
            return std::nullopt;
        }
        if (question != std::string_view::npos) {
            std::string_view query = rest.substr(question + 1);
            while (!query.empty()) {
                const auto amp = query.find('&');
                if (query.substr(0, amp) == "mode=memory") {
                    return std::nullopt;
                }
                query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
            }
        }
    }
    ConnectOptions options;
    // A bad URL yields no folder instead of an error: open_with asks for the folder first and then
    // calls parse_url itself, where the error is raised with its context.
    try {
        options = parse_url(url);
    } catch (const StoreError&) {
        return std::nullopt;
    }
    if (options.in_memory) {
        return std::nullopt;
    }
    const std::filesystem::path parent = std::filesystem::path(options.filename).parent_path();
    // `store.db` has no parent and needs no folder; `data/store.db` gives `data`.
    if (parent.empty()) {
        return std::nullopt;
    }
    return parent;
}

// A lease holds a share of this state, so one that outlives the pool can still give its connection
// back. `open` counts leased, idle and still connecting connections alike, but not the keeper, and
// must not pass max_connections.
struct Pool::State {
    struct Idle {
        std::unique_ptr<Connection> connection;
        std::chrono::steady_clock::time_point born;
        std::chrono::steady_clock::time_point since;
    };

    ConnectOptions options;
    PoolSettings settings;
    std::string uri;
    int flags = 0;
    std::unique_ptr<Connection> keeper;  ///< keeps a shared in-memory database alive
    /// The connections' writes, one after another.
    std::shared_ptr<WriteTurns> turns = std::make_shared<WriteTurns>();

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::uint64_t> waiting;
    std::uint64_t next_ticket = 0;
    std::size_t open = 0;
    // Used as a stack: the connection returned last is lent first.
    std::vector<Idle> idle;

    std::unique_ptr<Connection> connect() const {
        return std::make_unique<Connection>(uri, flags, options.vfs, settings.busy_timeout_ms, settings.give_up, turns);
    }

    // A lease's destructor calls this: it allocates nothing, the idle list
    // holding room for every connection from the start.
    void give_back(std::unique_ptr<Connection> connection, std::chrono::steady_clock::time_point born) {
        // A job that left a transaction open must not keep the others from
        // writing; one whose rollback had no memory ends with its connection.
        connection->end_work();
        const auto now = std::chrono::steady_clock::now();
        // Declared outside the locked block, so that a retired connection closes after the mutex
        // is released.
        std::unique_ptr<Connection> retired;
        {
            std::lock_guard lock(mutex);
            if (now - born >= settings.max_lifetime || connection->in_transaction()) {
                retired = std::move(connection);
                --open;
            } else {
                idle.push_back({std::move(connection), born, now});
            }
        }
        changed.notify_all();
    }
};


Pool::Lease::Lease(std::shared_ptr<void> state, std::unique_ptr<Connection> connection,
                   std::chrono::steady_clock::time_point born)
    : state_(std::move(state)), connection_(std::move(connection)), born_(born) {}

Pool::Lease::~Lease() {
    // Null once the connection has been moved out of this lease, which then has nothing to return.
    if (connection_) {
        static_cast<Pool::State*>(state_.get())->give_back(std::move(connection_), born_);
    }
}

Pool::Pool(net::Runtime& runtime, ConnectOptions options, PoolSettings settings)
    : runtime_(&runtime), state_(std::make_shared<State>()) {
    auto& state = *state_;
    state.options = std::move(options);
    state.settings = settings;
    // A push_back that had to allocate in give_back could throw inside a destructor and end the
    // process.
    state.idle.reserve(settings.max_connections);
    state.flags = state.options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    std::vector<std::string> params;
    if (state.options.in_memory) {
        // Named and shared, so that every pooled connection sees one database.
        state.uri = fmt::format("file:dorvane-memory-{}-{}", ::getpid(), memory_counter++);
        params.emplace_back("mode=memory");
        params.emplace_back("cache=shared");
    } else {
        state.uri = "file:" + uri_path(state.options.filename);
        if (state.options.shared_cache) {
            params.emplace_back(*state.options.shared_cache ? "cache=shared" : "cache=private");
        }
        if (state.options.immutable) {
            params.emplace_back("immutable=1");
        }
    }
    // A file with shared cache and the immutable option ends as
    // `file:/data/x.db?cache=shared&immutable=1`.
    for (std::size_t i = 0; i < params.size(); ++i) {
        state.uri += (i == 0 ? "?" : "&") + params[i];
    }
    // An in-memory pool connects here, so a failure throws from the constructor. A file is first
    // opened by acquire, which open_with calls right after construction.
    if (state.options.in_memory) {
        state.keeper = state.connect();
    }
}

// Suspends the coroutine for at most busy_timeout_ms, the same limit the connections are given,
// and throws when no turn came.
boost::asio::awaitable<WriteTurn> Pool::take_write_turn() const {
    const std::chrono::milliseconds limit(state_->settings.busy_timeout_ms);
    auto turn = co_await WriteTurns::take_async(state_->turns, limit);
    if (!turn) throw_no_turn(limit);
    co_return std::move(*turn);
}

std::size_t Pool::writes_waiting() const {
    return state_->turns->waiting();
}

// Blocks the calling thread for up to acquire_timeout while it waits for a place; open_with calls
// it on the blocking pool.
Pool::Lease Pool::acquire() const {
    auto& state = *state_;
    std::unique_lock lock(state.mutex);
    const std::uint64_t ticket = state.next_ticket++;
    state.waiting.push_back(ticket);
    const auto deadline = std::chrono::steady_clock::now() + state.settings.acquire_timeout;
    // Only the front ticket may go, so a late caller cannot overtake. With tickets 5 and 6 waiting
    // and one connection returned, 6 stays asleep until 5 has left the queue, even if it is woken
    // first.
    const auto ready = [&] {
        return state.waiting.front() == ticket && (!state.idle.empty() || state.open < state.settings.max_connections);
    };
    while (!ready()) {
        // The second look at ready() takes a connection that became free just as the deadline
        // passed.
        if (state.changed.wait_until(lock, deadline) == std::cv_status::timeout && !ready()) {
            // A ticket left behind would reach the front and block everyone after it. The others
            // are notified because the next one may now be first.
            std::erase(state.waiting, ticket);
            lock.unlock();
            state.changed.notify_all();
            throw StoreError("pool timed out while waiting for an open connection");
        }
    }
    state.waiting.pop_front();
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Connection>> retired;
    while (!state.idle.empty()) {
        State::Idle held = std::move(state.idle.back());
        state.idle.pop_back();
        if (now - held.since >= state.settings.idle_timeout || now - held.born >= state.settings.max_lifetime) {
            retired.push_back(std::move(held.connection));
            --state.open;
            continue;
        }
        // The next ticket may already be able to go. The liveness check runs without the mutex, so
        // other callers are not held up by it; the connection still counts in `open` meanwhile.
        lock.unlock();
        state.changed.notify_all();
        if (held.connection->alive()) {
            return Lease(state_, std::move(held.connection), held.born);
        }
        // The dead connection gives up its place under the same lock that picks another idle one
        // or claims a new place below, so no other caller can slip in between.
        lock.lock();
        --state.open;
        retired.push_back(std::move(held.connection));
    }
    // The place is claimed before the mutex is released, so callers arriving while this one
    // connects cannot push the count past max_connections.
    ++state.open;
    lock.unlock();
    state.changed.notify_all();
    try {
        return Lease(state_, state.connect(), std::chrono::steady_clock::now());
    } catch (...) {
        {
            std::lock_guard relock(state.mutex);
            // A failed connect must return its place: otherwise each failure would shrink the pool
            // by one until acquire could only time out.
            --state.open;
        }
        state.changed.notify_all();
        throw;
    }
}

}  // namespace dorvane::db
