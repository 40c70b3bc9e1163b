#include "dorvane/db/sqlite.hpp"

#include "dorvane/db/write_turns.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

namespace dorvane::db {

struct Connection::BusyWait {
    std::chrono::milliseconds limit;
    std::stop_token give_up;
    std::chrono::steady_clock::time_point since;

    // SQLite's own busy timeout, in steps a stop request cuts short: 1 to
    // try the lock again, 0 to fail with SQLITE_BUSY. `tries` counts the
    // calls of this wait for the lock, from 0.
    static int on_busy(void* context, int tries) {
        auto& busy = *static_cast<BusyWait*>(context);
        // The pauses SQLite's own timeout takes, growing while the lock stays.
        static constexpr int pauses_ms[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
        const auto now = std::chrono::steady_clock::now();
        if (tries == 0) busy.since = now;
        const auto left = busy.limit - std::chrono::duration_cast<std::chrono::milliseconds>(now - busy.since);
        if (busy.give_up.stop_requested() || left <= std::chrono::milliseconds::zero()) return 0;
        const auto step = std::min<std::size_t>(static_cast<std::size_t>(tries), std::size(pauses_ms) - 1);
        const auto pause = std::min(left, std::chrono::milliseconds(pauses_ms[step]));
        std::mutex mutex;
        std::unique_lock lock(mutex);
        // Wakes at once when stop is requested.
        std::condition_variable_any().wait_for(lock, busy.give_up, pause, [] { return false; });
        return busy.give_up.stop_requested() ? 0 : 1;
    }
};

// Memory the store could not have is the program's lack, answered as any
// other is.
void throw_if_out_of_memory(int code) {
    if ((code & 0xff) == SQLITE_NOMEM) throw std::bad_alloc();
}

namespace {

// Another connection's lock: SQLITE_BUSY in each of its forms, and the
// table lock of a connection sharing the cache (the in-memory store's).
// Plain SQLITE_LOCKED is a conflict inside one connection, a fault.
bool is_busy(int extended) {
    return (extended & 0xff) == SQLITE_BUSY || extended == SQLITE_LOCKED_SHAREDCACHE;
}

}  // namespace

void throw_sqlite(sqlite3* db, int code) {
    const int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
    throw_if_out_of_memory(code);
    throw_if_out_of_memory(extended);
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    std::string text = fmt::format("error returned from database: (code: {}) {}", extended, message);
    if (is_busy(extended) || is_busy(code)) throw StoreBusy(text, extended);
    throw StoreError(text, extended);
}

bool is_unique_violation(const std::exception& error) {
    const auto* store = base::find_in_chain<StoreError>(error);
    return store != nullptr && (store->code() == SQLITE_CONSTRAINT_UNIQUE || store->code() == SQLITE_CONSTRAINT_PRIMARYKEY);
}

namespace {

// Statements kept per connection; the code has far fewer distinct queries.
constexpr std::size_t kept_limit = 128;

// Before SQLite's first use: its allocation statistics take one global
// lock around every allocation, which every pooled connection contends for.
void configure_sqlite_once() {
    static const bool configured = [] {
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

}  // namespace

Connection::Connection(const std::string& uri, int flags, const std::optional<std::string>& vfs,
                       int busy_timeout_ms, std::stop_token give_up, std::shared_ptr<WriteTurns> turns)
    : busy_(std::make_unique<BusyWait>(BusyWait{std::chrono::milliseconds(busy_timeout_ms), std::move(give_up), {}})) {
    configure_sqlite_once();
    // A connection is leased to one thread at a time, so it needs no lock of its own.
    const int code = sqlite3_open_v2(uri.c_str(), &db_, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                     vfs ? vfs->c_str() : nullptr);
    if (code != SQLITE_OK) {
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        const int extended = db_ != nullptr ? sqlite3_extended_errcode(db_) : code;
        sqlite3_close(db_);
        db_ = nullptr;
        throw_if_out_of_memory(code);
        throw_if_out_of_memory(extended);
        throw StoreError(fmt::format("error returned from database: (code: {}) {}", extended, message));
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_handler(db_, BusyWait::on_busy, busy_.get());
    // A write-ahead log that grew while readers kept it from starting over
    // is cut back to 4 MiB (about SQLite's checkpoint interval) once it does.
    execute_script("PRAGMA foreign_keys = ON; PRAGMA journal_size_limit = 4194304;");
    // From here on: the pragmas write nothing.
    turns_ = std::move(turns);
}

Connection::~Connection() {
    end_work();
    for (auto& [sql, statement] : kept_) {
        sqlite3_finalize(statement);
    }
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    // Closed, a transaction whose rollback failed is over: its turn goes back.
    end_turn_if_done();
}

Connection::Connection(Connection&& other) noexcept
    : busy_(std::move(other.busy_)),
      turns_(std::move(other.turns_)),
      has_turn_(std::exchange(other.has_turn_, false)),
      job_turn_(std::move(other.job_turn_)),
      db_(other.db_),
      kept_(std::move(other.kept_)) {
    other.db_ = nullptr;
    other.job_turn_.reset();
    other.kept_.clear();
}

void Connection::turn_for(sqlite3_stmt* statement) {
    if (turns_ && !has_turn_ && !job_turn_ && sqlite3_stmt_readonly(statement) == 0) take_turn();
}

void Connection::take_turn() {
    if (!turns_ || has_turn_ || job_turn_) return;
    if (!turns_->take(busy_->limit)) throw_no_turn(busy_->limit);
    has_turn_ = true;
}

void Connection::hold_turn(WriteTurn turn) {
    job_turn_.emplace(std::move(turn));
}

void Connection::end_turn_if_done() {
    if (has_turn_ && (db_ == nullptr || sqlite3_get_autocommit(db_) != 0)) {
        has_turn_ = false;
        turns_->give_back();
    }
}

bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

void Connection::end_work() {
    if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    end_turn_if_done();
    job_turn_.reset();
}

sqlite3_stmt* Connection::take_prepared(const std::string& sql) {
    // While in use a statement is not kept, so two open at once on one
    // text get one each.
    if (const auto found = kept_.find(sql); found != kept_.end()) {
        sqlite3_stmt* statement = found->second;
        kept_.erase(found);
        return statement;
    }
    sqlite3_stmt* statement = nullptr;
    const int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                        &statement, nullptr);
    if (code != SQLITE_OK) {
        throw_sqlite(db_, code);
    }
    return statement;
}

void Connection::keep_prepared(std::string sql, sqlite3_stmt* statement) {
    // Reset ends the statement's read of the database and forgets its values.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    end_turn_if_done();
    try {
        if (kept_.size() < kept_limit && kept_.try_emplace(std::move(sql), statement).second) {
            return;
        }
    } catch (const std::bad_alloc&) {
        // No memory to keep it by (a statement's destructor calls this):
        // it is prepared again at its next run.
    }
    sqlite3_finalize(statement);
}

void Connection::execute_script(const std::string& sql) {
    // A script may write anywhere in it.
    take_turn();
    const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        try {
            throw_sqlite(db_, code);
        } catch (...) {
            end_turn_if_done();
            throw;
        }
    }
    end_turn_if_done();
}

std::int64_t Connection::changes() const {
    return sqlite3_changes64(db_);
}

bool Connection::alive() {
    try {
        return Statement(*this, "SELECT 1").step();
    } catch (const StoreError&) {
        return false;
    }
}

Statement::Statement(Connection& connection, std::string_view sql)
    : connection_(connection), sql_(sql), stmt_(connection.take_prepared(sql_)) {}

Statement::~Statement() {
    connection_.keep_prepared(std::move(sql_), stmt_);
}

int Statement::column_index(std::string_view column) const {
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) {
        if (column == sqlite3_column_name(stmt_, i)) {
            return i;
        }
    }
    return -1;
}

namespace {
void check_bind(sqlite3* db, int code) {
    if (code != SQLITE_OK) {
        throw_sqlite(db, code);
    }
}
}  // namespace

Statement& Statement::bind(std::int64_t value) {
    check_bind(connection_.handle(), sqlite3_bind_int64(stmt_, next_++, value));
    return *this;
}

Statement& Statement::bind(std::string_view value) {
    check_bind(connection_.handle(),
               sqlite3_bind_text64(stmt_, next_++, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(std::span<const std::uint8_t> value) {
    // A zero-length blob still binds as a blob, not as NULL.
    static const std::uint8_t none = 0;
    check_bind(connection_.handle(), sqlite3_bind_blob64(stmt_, next_++, value.empty() ? &none : value.data(),
                                                         value.size(), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind(std::nullopt_t) {
    check_bind(connection_.handle(), sqlite3_bind_null(stmt_, next_++));
    return *this;
}

bool Statement::step() {
    connection_.turn_for(stmt_);
    const int code = sqlite3_step(stmt_);
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        connection_.end_turn_if_done();
        return false;
    }
    try {
        throw_sqlite(connection_.handle(), code);
    } catch (...) {
        connection_.end_turn_if_done();
        throw;
    }
}

std::int64_t Statement::run() {
    while (step()) {
    }
    return connection_.changes();
}

int Row::index(std::string_view column, int wanted_type, bool nullable, bool& is_null) const {
    const int at = statement_.column_index(column);
    if (at < 0) {
        throw StoreError(fmt::format("no column found for name: {}", column));
    }
    const int type = sqlite3_column_type(statement_.stmt_, at);
    is_null = type == SQLITE_NULL;
    if (is_null ? !nullable : type != wanted_type) {
        static constexpr const char* names[] = {"", "INTEGER", "REAL", "TEXT", "BLOB", "NULL"};
        throw StoreError(fmt::format("error occurred while decoding column \"{}\": mismatched types; expected {}, got {}",
                                     column, names[wanted_type], names[type]));
    }
    return at;
}

std::int64_t Row::integer(std::string_view column) const {
    bool null = false;
    return sqlite3_column_int64(statement_.stmt_, index(column, SQLITE_INTEGER, false, null));
}

std::optional<std::int64_t> Row::optional_integer(std::string_view column) const {
    bool null = false;
    const int at = index(column, SQLITE_INTEGER, true, null);
    if (null) return std::nullopt;
    return sqlite3_column_int64(statement_.stmt_, at);
}

bool Row::boolean(std::string_view column) const {
    return integer(column) != 0;
}

std::string Row::text(std::string_view column) const {
    bool null = false;
    const int at = index(column, SQLITE_TEXT, false, null);
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_.stmt_, at));
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_.stmt_, at)));
}

std::optional<std::string> Row::optional_text(std::string_view column) const {
    bool null = false;
    const int at = index(column, SQLITE_TEXT, true, null);
    if (null) return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_.stmt_, at));
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_.stmt_, at)));
}

Bytes Row::blob(std::string_view column) const {
    bool null = false;
    const int at = index(column, SQLITE_BLOB, false, null);
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_.stmt_, at));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_.stmt_, at));
    return Bytes(data, data + size);
}

std::optional<Bytes> Row::optional_blob(std::string_view column) const {
    bool null = false;
    const int at = index(column, SQLITE_BLOB, true, null);
    if (null) return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_.stmt_, at));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_.stmt_, at));
    return Bytes(data, data + size);
}

Transaction::Transaction(Connection& connection, Kind kind) : connection_(connection) {
    Statement(connection_, kind == Kind::write ? "BEGIN IMMEDIATE" : "BEGIN").run();
}

Transaction::~Transaction() {
    if (open_) {
        sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        connection_.end_turn_if_done();
    }
}

void Transaction::commit() {
    Statement(connection_, "COMMIT").run();
    open_ = false;
}

}  // namespace dorvane::db
