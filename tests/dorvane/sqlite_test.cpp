#include "dorvane/db/sqlite.hpp"

#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <stop_token>
#include <thread>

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

}  // namespace
