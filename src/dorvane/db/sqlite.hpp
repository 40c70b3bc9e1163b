#pragma once
// A thin RAII layer over SQLite: connections, prepared statements with
// positional parameters, rows read by column name, transactions. Each
// connection keeps the statements it has prepared, so that the same query
// run again is not parsed again.

#include "dorvane/db/write_turns.hpp"

#include "base/error.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace dorvane::db {

using Bytes = std::vector<std::uint8_t>;

/// A failure reported by SQLite or by reading a row.
class StoreError : public base::Error {
public:
    explicit StoreError(const std::string& text, int code = 0) : base::Error(text), code_(code) {}
    /// SQLite's extended result code; 0 when the failure is not SQLite's.
    int code() const { return code_; }

private:
    int code_;
};

/// The store was locked by another writer for longer than the busy timeout
/// (another process's transaction, or this process's writes queued ahead):
/// the store is sound, and the same work may succeed a moment later.
class StoreBusy : public StoreError {
public:
    using StoreError::StoreError;
};

/// Whether a unique or primary-key constraint refused a write somewhere
/// down `error`'s chain.
bool is_unique_violation(const std::exception& error);

class Statement;
class Transaction;

class Connection {
public:
    /// Opens `uri` (an SQLite "file:" URI) with `flags`, then turns foreign
    /// keys on and bounds what a journal keeps once it is done with (4 MiB). A statement that meets another connection's lock waits for
    /// it up to `busy_timeout_ms`, and gives up at once when `give_up` is
    /// stopped; then it fails with SQLite's busy error. With `turns`, the
    /// connections sharing them write one after another: a statement that
    /// writes, a script, or a write transaction waits for its turn (as long;
    /// a stop leaves that wait alone, as the writer ahead stops waiting on
    /// other processes' locks then) and holds it until it ends, or until its
    /// transaction does.
    Connection(const std::string& uri, int flags, const std::optional<std::string>& vfs, int busy_timeout_ms,
               std::stop_token give_up = {}, std::shared_ptr<WriteTurns> turns = {});
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;

    /// Runs a script of one or more statements.
    void execute_script(const std::string& sql);
    /// Rows changed by the last statement.
    std::int64_t changes() const;
    /// A cheap check that the connection still answers.
    bool alive();
    /// Writes in the turn taken beforehand (a job that writes) until
    /// end_work, without waiting for one of its own.
    void hold_turn(WriteTurn turn);
    /// Rolls back a transaction left open and gives its write turn back:
    /// for a connection going back to its pool.
    void end_work();
    /// Still in a transaction after end_work(): its rollback had no memory,
    /// and only closing the connection ends it.
    bool in_transaction() const;
    sqlite3* handle() const { return db_; }

private:
    friend class Statement;
    friend class Transaction;
    /// Takes the write turn unless `statement` only reads or it is held.
    void turn_for(sqlite3_stmt* statement);
    void take_turn();
    /// Gives the turn back once no transaction is open.
    void end_turn_if_done();
    /// A statement of `sql` ready to bind: a kept one, or a new one.
    sqlite3_stmt* take_prepared(const std::string& sql);
    /// Keeps a reset statement for the next run of `sql`, its text.
    void keep_prepared(std::string sql, sqlite3_stmt* statement);

    struct BusyWait;
    /// Where the busy handler keeps its limits: apart, so that a move leaves it in place.
    std::unique_ptr<BusyWait> busy_;
    std::shared_ptr<WriteTurns> turns_;
    bool has_turn_ = false;
    /// The turn a job took before it was given this connection.
    std::optional<WriteTurn> job_turn_;
    sqlite3* db_ = nullptr;
    /// Idle prepared statements by their text.
    std::unordered_map<std::string, sqlite3_stmt*> kept_;
};

/// The error of a failed SQLite call on `db`: "error returned from
/// database: (code: {}) {}"; a StoreBusy when a lock held elsewhere
/// outlasted the busy timeout.
[[noreturn]] void throw_sqlite(sqlite3* db, int code);

/// The current row of a statement, read by column name.
class Row {
public:
    explicit Row(const Statement& statement) : statement_(statement) {}
    std::int64_t integer(std::string_view column) const;
    std::optional<std::int64_t> optional_integer(std::string_view column) const;
    /// Any non-zero integer is true.
    bool boolean(std::string_view column) const;
    std::string text(std::string_view column) const;
    std::optional<std::string> optional_text(std::string_view column) const;
    Bytes blob(std::string_view column) const;
    std::optional<Bytes> optional_blob(std::string_view column) const;

private:
    int index(std::string_view column, int wanted_type, bool nullable, bool& is_null) const;
    const Statement& statement_;
};

class Statement {
public:
    Statement(Connection& connection, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(std::int64_t value);
    Statement& bind(int value) { return bind(static_cast<std::int64_t>(value)); }
    Statement& bind(bool value) { return bind(static_cast<std::int64_t>(value ? 1 : 0)); }
    Statement& bind(std::string_view value);
    Statement& bind(const std::string& value) { return bind(std::string_view(value)); }
    Statement& bind(const char* value) { return bind(std::string_view(value)); }
    Statement& bind(std::span<const std::uint8_t> value);
    Statement& bind(const Bytes& value) { return bind(std::span<const std::uint8_t>(value)); }
    Statement& bind(std::nullopt_t);
    template <class T>
    Statement& bind(const std::optional<T>& value) {
        return value ? bind(*value) : bind(std::nullopt);
    }

    /// Binds each argument in order.
    template <class... Args>
    Statement& bind_all(const Args&... args) {
        (bind(args), ...);
        return *this;
    }

    /// Advances to the next row; false when the statement is done.
    bool step();
    /// Runs the statement to its end and returns the rows it changed.
    std::int64_t run();
    Row row() const { return Row(*this); }

private:
    friend class Row;
    /// The index of the result column named `column`, or -1.
    int column_index(std::string_view column) const;

    Connection& connection_;
    std::string sql_;  ///< before stmt_: the key it is taken and kept under
    sqlite3_stmt* stmt_ = nullptr;
    int next_ = 1;
};

/// BEGIN on construction; rolled back unless committed.
class Transaction {
public:
    enum class Kind {
        /// Deferred: it reads, and would write only once a statement does.
        read,
        /// BEGIN IMMEDIATE, in the connection's write turn from the start,
        /// so that it never has to turn a read into a write midway.
        write,
    };
    explicit Transaction(Connection& connection, Kind kind = Kind::read);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& connection_;
    bool open_ = true;
};

/// The first row of `statement` read by `read`, or none.
template <class Read>
auto first_row(Statement& statement, Read read) -> std::optional<decltype(read(statement.row()))> {
    if (!statement.step()) {
        return std::nullopt;
    }
    return read(statement.row());
}

/// Every row of `statement` read by `read`.
template <class Read>
auto all_rows(Statement& statement, Read read) -> std::vector<decltype(read(statement.row()))> {
    std::vector<decltype(read(statement.row()))> rows;
    while (statement.step()) {
        rows.push_back(read(statement.row()));
    }
    return rows;
}

}  // namespace dorvane::db
