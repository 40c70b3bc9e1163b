#include "dorvane/db/sqlite.hpp"
#include "dorvane/db/write_turns.hpp"

#include "store_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

using dorvane::db::Connection;
using dorvane::db::Statement;
using dorvane::db::StoreError;

namespace {

struct Database {
    testing_store::TempDir dir;
    Connection connection{"file:" + (dir.path / "t.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                          std::nullopt, 5000};

    Database() { connection.execute_script("CREATE TABLE t (k INTEGER, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b');"); }

    std::string value_of(std::int64_t key) {
        Statement select(connection, "SELECT v FROM t WHERE k = ?");
        select.bind(key);
        return select.step() ? select.row().text("v") : "none";
    }
};

// A statement is kept for the next run of its text: each run must start
// afresh, whatever the one before left behind.
TEST(SqliteStatements, ReusedStatementsStartFromScratch) {
    Database db;
    EXPECT_EQ(db.value_of(1), "a");
    EXPECT_EQ(db.value_of(2), "b");
    EXPECT_EQ(db.value_of(3), "none");

    {
        // Left after its first row: the next run still sees every row.
        Statement select(db.connection, "SELECT k FROM t ORDER BY k");
        ASSERT_TRUE(select.step());
    }
    Statement again(db.connection, "SELECT k FROM t ORDER BY k");
    ASSERT_TRUE(again.step());
    EXPECT_EQ(again.row().integer("k"), 1);

    {
        // Left unbound: no value of the last run stays bound.
        Statement select(db.connection, "SELECT v FROM t WHERE k = ?");
        EXPECT_FALSE(select.step());
    }
}

TEST(SqliteStatements, TheSameTextOpenTwiceAtOnce) {
    Database db;
    Statement outer(db.connection, "SELECT v FROM t WHERE k = ?");
    outer.bind(1);
    ASSERT_TRUE(outer.step());
    EXPECT_EQ(db.value_of(2), "b");
    EXPECT_EQ(outer.row().text("v"), "a");
    EXPECT_FALSE(outer.step());
}

TEST(SqliteStatements, AKeptStatementFollowsSchemaChangesAndWrites) {
    Database db;
    EXPECT_EQ(db.value_of(1), "a");
    db.connection.execute_script("DROP TABLE t; CREATE TABLE t (v TEXT, k INTEGER); INSERT INTO t VALUES ('z', 1);");
    EXPECT_EQ(db.value_of(1), "z");

    // A write through another connection is seen at once: a kept statement
    // holds no read of the database between runs.
    Connection other("file:" + (db.dir.path / "t.db").string(), SQLITE_OPEN_READWRITE, std::nullopt, 5000);
    Statement(other, "UPDATE t SET v = 'y' WHERE k = 1").run();
    EXPECT_EQ(db.value_of(1), "y");
}

TEST(SqliteStatements, FailuresStayErrors) {
    Database db;
    EXPECT_THROW(Statement(db.connection, "SELECT nope FROM t"), StoreError);
    // The failure left nothing behind: the same text fails again the same way.
    EXPECT_THROW(Statement(db.connection, "SELECT nope FROM t"), StoreError);
    Statement select(db.connection, "SELECT v FROM t WHERE k = 1");
    ASSERT_TRUE(select.step());
    EXPECT_THROW(select.row().text("missing"), StoreError);
    EXPECT_TRUE(db.connection.alive());
}

// A statement that meets another connection's lock waits for it, up to the
// busy timeout, and no longer once stop is requested. The long timeouts are
// never reached: a wait that ignored the stop would show as a hung test.
TEST(SqliteBusyWait, WaitsForTheLockUntilItsTimeoutOrAStop) {
    enum class Then { keep_the_lock, release_it, request_stop };
    struct Case {
        const char* name;
        int busy_timeout_ms;
        bool stopped_before;
        Then then;
        bool writes;
    };
    const Case cases[] = {
        {"the timeout ends the wait", 50, false, Then::keep_the_lock, false},
        {"a released lock is taken", 600'000, false, Then::release_it, true},
        {"a stop during the wait ends it", 600'000, false, Then::request_stop, false},
        {"a stop before the wait fails it at once", 600'000, true, Then::keep_the_lock, false},
    };
    for (const Case& c : cases) {
        Database db;
        const std::string uri = "file:" + (db.dir.path / "t.db").string();
        Connection holder(uri, SQLITE_OPEN_READWRITE, std::nullopt, 5000);
        holder.execute_script("BEGIN EXCLUSIVE;");
        std::stop_source stop;
        if (c.stopped_before) stop.request_stop();
        Connection waiter(uri, SQLITE_OPEN_READWRITE, std::nullopt, c.busy_timeout_ms, stop.get_token());
        std::jthread other([&] {
            if (c.then == Then::keep_the_lock) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (c.then == Then::release_it) holder.execute_script("COMMIT;");
            if (c.then == Then::request_stop) stop.request_stop();
        });
        try {
            Statement(waiter, "UPDATE t SET v = 'w' WHERE k = 1").run();
            EXPECT_TRUE(c.writes) << c.name;
        } catch (const StoreError& error) {
            EXPECT_FALSE(c.writes) << c.name << ": " << error.what();
            EXPECT_EQ(error.code(), SQLITE_BUSY) << c.name;
        }
        other.join();
        if (c.then != Then::release_it) holder.execute_script("COMMIT;");
    }
}

// Connections that share write turns write one after another: a write waits
// for the turn held by another's write transaction, as long as the busy
// timeout at most, while reads go on. A stop leaves that wait alone: the
// holder's own waits on other processes end at the stop, so the turn comes.
TEST(SqliteWriteTurns, AWriteWaitsForTheTurnAReadDoesNot) {
    enum class Then { keep_the_turn, commit, roll_back, request_stop_then_commit };
    struct Case {
        const char* name;
        const char* sql;
        int busy_timeout_ms;
        Then then;
        bool runs;
    };
    const Case cases[] = {
        {"the timeout ends a write's wait", "UPDATE t SET v = 'w' WHERE k = 1", 50, Then::keep_the_turn, false},
        {"a committed turn passes on", "UPDATE t SET v = 'w' WHERE k = 1", 600'000, Then::commit, true},
        {"a rolled-back turn passes on", "INSERT INTO t VALUES (9, 'w')", 600'000, Then::roll_back, true},
        {"a stop leaves a write's wait to the turn", "UPDATE t SET v = 'w' WHERE k = 1", 600'000,
         Then::request_stop_then_commit, true},
        {"a read does not wait", "SELECT v FROM t", 600'000, Then::keep_the_turn, true},
    };
    for (const Case& c : cases) {
        Database db;
        const std::string uri = "file:" + (db.dir.path / "t.db").string();
        const auto turns = std::make_shared<dorvane::db::WriteTurns>();
        Connection holder(uri, SQLITE_OPEN_READWRITE, std::nullopt, 5000, {}, turns);
        dorvane::db::Transaction held(holder, dorvane::db::Transaction::Kind::write);
        Statement(holder, "UPDATE t SET v = 'h' WHERE k = 1").run();
        std::stop_source stop;
        Connection waiter(uri, SQLITE_OPEN_READWRITE, std::nullopt, c.busy_timeout_ms, stop.get_token(), turns);
        std::jthread other([&] {
            if (c.then == Then::keep_the_turn) return;
            while (turns->waiting() == 0) std::this_thread::yield();
            if (c.then == Then::commit) held.commit();
            if (c.then == Then::roll_back) holder.execute_script("ROLLBACK;");
            if (c.then == Then::request_stop_then_commit) {
                stop.request_stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                held.commit();
            }
        });
        try {
            Statement(waiter, c.sql).run();
            EXPECT_TRUE(c.runs) << c.name;
        } catch (const StoreError& error) {
            EXPECT_FALSE(c.runs) << c.name << ": " << error.what();
            EXPECT_EQ(error.code(), SQLITE_BUSY) << c.name;
            EXPECT_EQ(std::string(error.what()), fmt::format("error returned from database: (code: 5) database is "
                                                             "locked: the other writes of this process took longer "
                                                             "than {} ms", c.busy_timeout_ms)) << c.name;
        }
        other.join();
        EXPECT_EQ(turns->waiting(), 0u) << c.name;
    }
}

// Turns go in the order they were asked for; one given up is skipped.
TEST(SqliteWriteTurns, TurnsGoInArrivalOrderPastTheAbandoned) {
    dorvane::db::WriteTurns turns;
    ASSERT_TRUE(turns.take(std::chrono::milliseconds(0)));
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::jthread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&, i] {
            if (turns.take(std::chrono::hours(1))) {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            turns.give_back();
        });
        while (turns.waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
    }
    // A waiter that gives up leaves no gap.
    EXPECT_FALSE(turns.take(std::chrono::milliseconds(1)));
    EXPECT_EQ(turns.waiting(), 4u);
    turns.give_back();
    writers.clear();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(turns.waiting(), 0u);
}

}  // namespace
