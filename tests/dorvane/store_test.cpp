#include "store_fixture.hpp"

#include "base/error.hpp"
#include "dorvane/crypto.hpp"
#include "support/captured_log.hpp"
#include "sys/files.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using dorvane::db::Statement;
using testing_store::Store;

namespace {

std::string chain(const std::exception& error) {
    std::string out;
    for (const auto& message : base::error_chain(error)) {
        out += out.empty() ? message : ": " + message;
    }
    return out;
}


TEST(Store, OpeningCreatesFoldersTablesIndexesAndLedger) {
    Store store;
    EXPECT_TRUE(std::filesystem::exists(store.dir.path / "a" / "b" / "x.db"));
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table' AND name IN "
                            "('accounts','account_recovery_codes','oauth_clients','authorization_codes',"
                            "'access_tokens','refresh_tokens','settings')"),
              7);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 15);
    // Removing a client finds its rows in every table that refers to it by
    // an index that begins with the referring column.
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM sqlite_master AS t, pragma_foreign_key_list(t.name) AS f "
                           "WHERE t.type = 'table' AND f.\"table\" = 'oauth_clients' AND NOT EXISTS ("
                           "SELECT 1 FROM pragma_index_list(t.name) AS i, pragma_index_info(i.name) AS c "
                           "WHERE c.seqno = 0 AND c.name = f.\"from\")"),
              0);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM sqlite_master AS t, pragma_foreign_key_list(t.name) AS f "
                           "WHERE t.type = 'table' AND f.\"table\" = 'oauth_clients'"),
              4);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM _dorvane_migrations WHERE version = 1 AND success AND "
                            "length(checksum) = 48 AND execution_time >= 0 AND description = 'initial'"),
              1);
}

// Reads never wait for writes: the store keeps a write-ahead log.
TEST(Store, AFileStoreKeepsAWriteAheadLog) {
    Store store;
    auto lease = store.pool->acquire();
    Statement mode(*lease, "PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.row().text("journal_mode"), "wal");
    EXPECT_TRUE(std::filesystem::exists(store.dir.path / "a" / "b" / "x.db-wal"));
}

// A job that leaves a transaction open has it rolled back when its
// connection goes back, and the other connections' writes go on.
TEST(Store, AConnectionGivenBackMidTransactionGivesItsWriteTurnBack) {
    Store store;
    const auto& pool = *store.pool;
    {
        auto lease = pool.acquire();
        lease->execute_script("BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('left', 'open');");
    }
    store.run(dorvane::db::set_setting(pool, "next", "written"));
    const auto settings = store.run(dorvane::db::list_settings(pool));
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].key, "next");
}

TEST(Store, SecondStartAppliesNothingAndEditedMigrationIsRefused) {
    Store store;
    const auto consumer = dorvane::db::make_migration(1000, "youtrack instance", "CREATE TABLE extra (id INTEGER);");
    store.open(store.url(), {consumer});
    store.sql("UPDATE _dorvane_migrations SET execution_time = 7");
    store.open(store.url(), {consumer});
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM _dorvane_migrations WHERE execution_time = 7"),
              static_cast<std::int64_t>(dorvane::db::generic_migrations().size() + 1));

    const auto edited = dorvane::db::make_migration(1000, "youtrack instance", "CREATE TABLE extra (id INTEGER); -- x");
    try {
        store.open(store.url(), {edited});
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_EQ(chain(error), "running SQLite migrations: migration 1000 was previously applied but has been modified");
    }
    try {
        store.open(store.url(), {});
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_EQ(chain(error), "running SQLite migrations: migration 1000 was previously applied but is missing in the "
                                "resolved migrations");
    }
    store.sql("UPDATE _dorvane_migrations SET success = 0 WHERE version = 1000");
    try {
        store.open(store.url(), {consumer});
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_EQ(chain(error), "running SQLite migrations: migration 1000 is partially applied; fix and remove row "
                                "from `_dorvane_migrations` table");
    }
}

TEST(Store, FailingConsumerMigrationKeepsVersionOne) {
    Store store;
    testing_store::TempDir other;
    const std::string url = "sqlite://" + (other.path / "y.db").string();
    try {
        store.open(url, {dorvane::db::make_migration(1000, "bad", "CREATE TABLE broken (;")});
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_TRUE(chain(error).starts_with("running SQLite migrations: while executing migration 1000: error "
                                             "returned from database: (code: 1)"))
            << chain(error);
    }
    const auto pool = store.open(url, {dorvane::db::make_migration(1000, "good", "CREATE TABLE fine (id INTEGER);")});
    auto lease = pool.acquire();
    Statement select(*lease, "SELECT COUNT(*) AS n FROM _dorvane_migrations");
    select.step();
    EXPECT_EQ(select.row().integer("n"), static_cast<std::int64_t>(dorvane::db::generic_migrations().size() + 1));
}

TEST(Store, TheStoreIsOwnerOnlyWhateverTheUmask) {
    testing_store::TempDir dir;
    const auto folder = dir.path / "new" / "data";
    const auto file = folder / "p.db";
    const mode_t before = ::umask(0);
    {
        Store store;
        const auto pool = store.open("sqlite://" + file.string());
        auto lease = pool.acquire();
        // WAL and shared-memory files appear with the database open in WAL mode.
        lease->execute_script("PRAGMA journal_mode = WAL; CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);");
        EXPECT_EQ(sys::files::file_mode(dir.path / "new"), 0700u);
        EXPECT_EQ(sys::files::file_mode(folder), 0700u);
        for (const std::string suffix : {"", "-wal", "-shm"}) {
            EXPECT_EQ(sys::files::file_mode(file.string() + suffix), 0600u) << suffix;
        }
    }
    ::umask(before);
}

// A store from a build that left files readable by others, and the journals
// a crash left beside it, are narrowed when it opens, with a warning for
// each. A link to the store leads to it and its journals; a link in a
// journal's place is not followed, neither by the narrowing nor by SQLite,
// which refuses to open the store through it.
TEST(Store, AnExistingStoreAndItsJournalsAreNarrowedAtOpen) {
    testing_store::TempDir dir;
    const auto real = std::filesystem::canonical(dir.path) / "data" / "p.db";
    const auto outside = dir.path / "outside";
    {
        Store store;
        (void)store.open("sqlite://" + real.string());
    }
    sys::files::create_new_file(real.string() + "-journal", "", 0640);
    sys::files::create_new_file(outside, "", 0644);
    std::filesystem::create_symlink(outside, real.string() + "-shm");
    std::filesystem::create_symlink(real, dir.path / "link.db");
    ASSERT_EQ(::chmod(real.c_str(), 0644), 0);

    std::vector<nlohmann::json> warnings;
    {
        const support::CapturedLog log("dorvane::db=warn");
        Store store;
        try {
            (void)store.open("sqlite://" + (dir.path / "link.db").string());
            ADD_FAILURE() << "opened through the link in the shared-memory file's place";
        } catch (const std::exception& error) {
            EXPECT_NE(chain(error).find("unable to open database file"), std::string::npos) << chain(error);
        }
        warnings = log.events();
    }
    std::vector<std::string> named;
    for (const auto& event : warnings) {
        EXPECT_EQ(event["level"], "WARN") << event;
        EXPECT_EQ(event["fields"]["message"], "store file was readable by other users; narrowed it to owner-only");
        named.push_back(event["fields"]["file"]);
    }
    EXPECT_EQ(named, (std::vector<std::string>{real.string(), real.string() + "-journal"}));
    EXPECT_EQ(sys::files::file_mode(real), 0600u);
    EXPECT_EQ(sys::files::file_mode(real.string() + "-journal"), 0600u);
    EXPECT_EQ(sys::files::file_mode(outside), 0644u);

    // Once narrowed, and the link gone, the next start has nothing to say.
    std::filesystem::remove(real.string() + "-shm");
    const support::CapturedLog log("dorvane::db=warn");
    Store store;
    (void)store.open("sqlite://" + real.string());
    EXPECT_TRUE(log.events().empty());
}

// A mistyped URL may name any file: only what SQLite takes as the store,
// a database or an empty file, is narrowed. Anything else, named directly
// or through a link, keeps its mode and content, and so do the journals
// beside it; the start then fails as SQLite refuses the file.
TEST(Store, OnlyADatabaseOrAnEmptyFileIsNarrowed) {
    testing_store::TempDir dir;
    const auto folder = std::filesystem::canonical(dir.path);
    const struct {
        std::string name;
        std::string content;
        bool through_link;
        bool opens;
    } rows[] = {
        {"text", "root:x:0:0:root:/root:/bin/bash\n", false, false},
        {"linked-text", "root:x:0:0:root:/root:/bin/bash\n", true, false},
        {"short", "SQLite", false, false},
        {"empty", "", false, true},
        {"linked-empty", "", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto file = folder / row.name;
        const auto journal = file.string() + "-journal";
        sys::files::create_new_file(file, row.content, 0644);
        if (!row.opens) sys::files::create_new_file(journal, "", 0644);
        const auto named = row.through_link ? folder / (row.name + ".link") : file;
        if (row.through_link) std::filesystem::create_symlink(file, named);

        const support::CapturedLog log("dorvane::db=warn");
        Store store;
        try {
            (void)store.open("sqlite://" + named.string());
            EXPECT_TRUE(row.opens);
        } catch (const std::exception& error) {
            EXPECT_FALSE(row.opens) << chain(error);
            EXPECT_NE(chain(error).find("file is not a database"), std::string::npos) << chain(error);
        }
        if (row.opens) {
            EXPECT_EQ(sys::files::file_mode(file), 0600u);
            ASSERT_EQ(log.events().size(), 1u);
            EXPECT_EQ(log.events()[0]["fields"]["file"], file.string());
        } else {
            EXPECT_EQ(sys::files::file_mode(file), 0644u);
            EXPECT_EQ(sys::files::read_file(file), row.content);
            EXPECT_EQ(sys::files::file_mode(journal), 0644u);
            EXPECT_TRUE(log.events().empty()) << log.events()[0];
        }
    }
}

// SQLite creates a missing file where a link points; made there by the
// store instead, it is owner-only whatever the umask, at the end of the
// chain, with relative targets taken from each link's folder.
TEST(Store, ANewStoreThroughADanglingLinkIsOwnerOnly) {
    testing_store::TempDir dir;
    const auto folder = std::filesystem::canonical(dir.path);
    std::filesystem::create_directories(folder / "data");
    std::filesystem::create_symlink("data/store.db", folder / "first.link");
    std::filesystem::create_symlink(folder / "first.link", folder / "pellox.db");
    const mode_t before = ::umask(022);
    {
        Store store;
        const auto pool = store.open("sqlite://" + (folder / "pellox.db").string());
        auto lease = pool.acquire();
        lease->execute_script("INSERT INTO settings (key, value) VALUES ('k', 'v');");
    }
    ::umask(before);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "pellox.db"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "first.link"));
    EXPECT_EQ(sys::files::file_mode(folder / "data" / "store.db"), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "data"), {}), 1);
}

// Another user's store is theirs to change: one warning for each of its
// files that group or others may read or write, naming owner and mode.
TEST(Store, AnotherUsersStoreOpenToOthersIsNamedAndLeftAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    testing_store::TempDir dir;
    const auto real = std::filesystem::canonical(dir.path) / "p.db";
    const auto url = "sqlite://" + real.string();
    {
        Store store;
        (void)store.open(url);
    }
    const std::string journal = real.string() + "-journal";
    sys::files::create_new_file(journal, "", 0666);
    for (const std::string& file : {real.string(), journal}) {
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(real.c_str(), 0644), 0);

    const support::CapturedLog log("dorvane::db=warn");
    Store store;
    (void)store.open(url);
    std::vector<std::vector<std::string>> named;
    for (const auto& event : log.events()) {
        EXPECT_EQ(event["level"], "WARN") << event;
        named.push_back({event["fields"]["message"], event["fields"]["file"], event["fields"]["owner"],
                         event["fields"]["mode"]});
    }
    const std::string text = "store file belongs to another user and is open to group or others; left as it is";
    EXPECT_EQ(named, (std::vector<std::vector<std::string>>{{text, real.string(), "nobody (65534)", "0644"},
                                                            {text, journal, "nobody (65534)", "0666"}}));
    EXPECT_EQ(sys::files::file_mode(real), 0644u);
}

TEST(Store, SecondFactorTriesPauseAtTheLimit) {
    Store store;
    const auto& pool = *store.pool;
    const auto id = store.run(dorvane::db::create_account(pool, "t@x.io", "h", false)).id;
    const auto attempt = [&](std::int64_t now) { return store.run(dorvane::db::start_second_factor_try(pool, id, now, 3, 100)); };
    const struct {
        std::int64_t now;
        std::optional<std::int64_t> count;  ///< none: paused, not counted
    } steps[] = {
        {1000, 1}, {1001, 2}, {1002, 3},  // the third try pauses until 1102
        {1003, std::nullopt}, {1101, std::nullopt},
        {1102, 4},  // after the pause, every try pauses again
        {1103, std::nullopt}, {1201, std::nullopt},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(attempt(step.now), step.count) << step.now;
    }
    EXPECT_EQ(store.run(dorvane::db::get_account_by_id(pool, id))->totp_paused_until, 1202);
    // An accepted code clears both: the next tries count from one again.
    store.run(dorvane::db::reset_totp_failures(pool, id));
    EXPECT_FALSE(store.run(dorvane::db::get_account_by_id(pool, id))->totp_paused_until);
    EXPECT_EQ(attempt(1203), 1);
    EXPECT_EQ(attempt(1204), 2);
}

TEST(Store, TheSealingKeyCheck) {
    Store store;
    const auto& pool = *store.pool;
    const dorvane::crypto::Crypto first(dorvane::crypto::Key{1});
    const dorvane::crypto::Crypto other(dorvane::crypto::Key{2});
    // The first start seals the check value; another key is refused from then on.
    EXPECT_TRUE(store.run(dorvane::db::sealing_key_opens(pool, first, {})));
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM sealing_key_check"), 1);
    EXPECT_TRUE(store.run(dorvane::db::sealing_key_opens(pool, first, {})));
    EXPECT_FALSE(store.run(dorvane::db::sealing_key_opens(pool, other, {})));

    // A store from before the check is judged by a value it holds sealed:
    // a TOTP secret, or one that the caller's queries find.
    store.sql("DELETE FROM sealing_key_check");
    const auto id = store.run(dorvane::db::create_account(pool, "k@x.io", "h", false)).id;
    store.run(dorvane::db::set_totp_secret(pool, id, first.encrypt(std::vector<std::uint8_t>(20, 7))));
    EXPECT_FALSE(store.run(dorvane::db::sealing_key_opens(pool, other, {})));
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM sealing_key_check"), 0);
    EXPECT_TRUE(store.run(dorvane::db::sealing_key_opens(pool, first, {})));
    EXPECT_FALSE(store.run(dorvane::db::sealing_key_opens(pool, other, {})));

    store.sql("DELETE FROM sealing_key_check; UPDATE accounts SET totp_secret_enc = NULL;"
              "CREATE TABLE extra (blob BLOB);");
    const auto sealed = other.encrypt(std::vector<std::uint8_t>{1, 2, 3});
    {
        auto lease = pool.acquire();
        Statement insert(*lease, "INSERT INTO extra (blob) VALUES (?)");
        insert.bind(sealed).run();
    }
    const std::vector<std::string> samples = {"SELECT blob AS sealed FROM extra LIMIT 1"};
    EXPECT_FALSE(store.run(dorvane::db::sealing_key_opens(pool, first, samples)));
    EXPECT_TRUE(store.run(dorvane::db::sealing_key_opens(pool, other, samples)));
}

TEST(Store, UrlsAndFolders) {
    using dorvane::db::parent_dir_for_url;
    EXPECT_EQ(parent_dir_for_url("sqlite://pellox.db"), std::nullopt);
    EXPECT_EQ(parent_dir_for_url("sqlite::memory:"), std::nullopt);
    EXPECT_EQ(parent_dir_for_url("sqlite://file::memory:"), std::nullopt);
    EXPECT_EQ(parent_dir_for_url("sqlite://x/y.db?mode=memory"), std::nullopt);
    EXPECT_EQ(parent_dir_for_url("sqlite://x/y.db?journal_mode=wal"), std::nullopt);
    EXPECT_EQ(parent_dir_for_url("sqlite:///srv/data/p.db?mode=rwc"), std::filesystem::path("/srv/data"));

    Store store;
    try {
        store.open("sqlite://x.db?journal_mode=wal");
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_EQ(chain(error), "invalid SQLite URL: sqlite://x.db?journal_mode=wal: error with configuration: unknown "
                                "query parameter `journal_mode` while parsing connection URL");
    }
    try {
        store.open("sqlite://x.db?mode=fast");
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_EQ(chain(error), "invalid SQLite URL: sqlite://x.db?mode=fast: error with configuration: unknown value "
                                "\"fast\" for `mode`");
    }
    const auto memory = store.open("sqlite::memory:");
    EXPECT_EQ(store.run(dorvane::db::create_account(memory, "m@x.io", "h", false)).id, 1);
}

// Only a leading "sqlite" scheme is the store's; a text that begins with
// another scheme and "://" is refused before any folder is made, where it
// was once a relative path that started an empty store.
TEST(Store, ForeignSchemesAreRefusedAndEveryOwnFormIsRead) {
    using dorvane::db::parse_url;
    const struct {
        std::string url;
        std::string filename;
        bool in_memory = false;
        bool read_only = false;
    } read[] = {
        {"pellox.db", "pellox.db"},
        {"data/pellox.db", "data/pellox.db"},
        {"sqlite://rel.db", "rel.db"},
        {"sqlite:///srv/p.db", "/srv/p.db"},
        {"sqlite:rel.db", "rel.db"},
        {"sqlite::memory:", "", true},
        {"sqlite://p%20q.db?mode=ro", "p q.db", false, true},
        {"dir/a://b.db", "dir/a://b.db"},  // "://" after the first segment is part of a path
    };
    for (const auto& row : read) {
        const auto options = parse_url(row.url);
        EXPECT_EQ(options.filename, row.filename) << row.url;
        EXPECT_EQ(options.in_memory, row.in_memory) << row.url;
        EXPECT_EQ(options.read_only, row.read_only) << row.url;
    }
    EXPECT_EQ(dorvane::db::parent_dir_for_url("dir/a://b.db"), std::filesystem::path("dir/a:"));

    const struct {
        std::string url;
        std::string scheme;
        std::string folder;  ///< what a path reading would have made
    } refused[] = {
        {"sqllite:///var/lib/pellox/pellox.db", "sqllite", "sqllite:"},
        {"postgres://x/y", "postgres", "postgres:"},
        {"SQLite://p.db", "SQLite", "SQLite:"},
        {"file:///tmp/p.db", "file", "file:"},
        {"mysql+tcp.v2://h/db", "mysql+tcp.v2", "mysql+tcp.v2:"},
    };
    Store store;
    for (const auto& row : refused) {
        EXPECT_EQ(dorvane::db::parent_dir_for_url(row.url), std::nullopt) << row.url;
        try {
            (void)store.open(row.url);
            ADD_FAILURE() << "opened " << row.url;
        } catch (const std::exception& error) {
            EXPECT_EQ(chain(error), "invalid SQLite URL: " + row.url + ": unsupported database URL scheme `" +
                                        row.scheme + "`: use sqlite://PATH, sqlite:PATH, a bare PATH or sqlite::memory:");
        }
        EXPECT_FALSE(std::filesystem::exists(row.folder)) << row.url;
    }
}

// A job's failure, waiting for the connection included, comes out under its
// operation's context; a step the job named itself stands alone.
TEST(Store, AJobsFailureCarriesItsContextUnlessAStepNamedIt) {
    Store store;
    const dorvane::db::Pool pool(store.runtime, dorvane::db::parse_url(store.url()),
                                 {.max_connections = 1, .acquire_timeout = std::chrono::milliseconds(20)});
    const auto failure = [&](auto job) {
        try {
            store.run(pool.with_connection("doing the job", job));
        } catch (const std::exception& error) {
            return chain(error);
        }
        return std::string("no failure");
    };
    EXPECT_EQ(failure([](dorvane::db::Connection& c) { Statement(c, "SELECT * FROM nowhere").step(); }),
              "doing the job: error returned from database: (code: 1) no such table: nowhere");
    EXPECT_EQ(failure([](dorvane::db::Connection&) {
                  base::with_context("the named step", [] { throw base::Error("cause"); });
              }),
              "the named step: cause");
    {
        const auto held = pool.acquire();
        EXPECT_EQ(failure([](dorvane::db::Connection&) {}),
                  "doing the job: pool timed out while waiting for an open connection");
    }
    EXPECT_EQ(failure([](dorvane::db::Connection&) {}), "no failure");
}

TEST(Store, AccountsAndRecoveryCodes) {
    Store store;
    const auto& pool = *store.pool;
    const auto created = store.run(dorvane::db::create_account(pool, "  Ann@Example.COM ", "hash", false));
    EXPECT_EQ(created.email, "ann@example.com");
    EXPECT_EQ(created.status, "active");
    EXPECT_EQ(created.session_epoch, 0);
    EXPECT_FALSE(created.totp_secret_enc || created.totp_enrolled_at || created.totp_last_step);
    EXPECT_TRUE(store.run(dorvane::db::get_account_by_email(pool, "ANN@example.com\t")));
    EXPECT_THROW(store.run(dorvane::db::create_account(pool, "ann@EXAMPLE.com ", "h", false)), base::ContextError);

    EXPECT_TRUE(store.run(dorvane::db::record_totp_step(pool, created.id, 100)));
    EXPECT_FALSE(store.run(dorvane::db::record_totp_step(pool, created.id, 100)));
    EXPECT_TRUE(store.run(dorvane::db::record_totp_step(pool, created.id, 101)));

    store.run(dorvane::db::replace_recovery_codes(pool, created.id, {"a", "b"}));
    try {
        store.run(dorvane::db::replace_recovery_codes(pool, created.id, {"c", "c"}));
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_TRUE(chain(error).starts_with("inserting recovery code: ")) << chain(error);
    }
    EXPECT_EQ(store.run(dorvane::db::count_unused_recovery_codes(pool, created.id)), 2);
    EXPECT_TRUE(store.run(dorvane::db::redeem_recovery_code(pool, created.id, "a")));
    EXPECT_FALSE(store.run(dorvane::db::redeem_recovery_code(pool, created.id, "a")));
    EXPECT_EQ(store.run(dorvane::db::count_unused_recovery_codes(pool, created.id)), 1);

    store.sql("UPDATE accounts SET is_admin = 2");
    EXPECT_TRUE(store.run(dorvane::db::get_account_by_id(pool, created.id))->is_admin);

    store.run(dorvane::db::insert_oauth_client(pool, "c1", "[]", std::nullopt, "n", std::nullopt));
    store.run(dorvane::db::insert_access_token(pool, "t1", "c1", created.id, "s", 5));
    EXPECT_TRUE(store.run(dorvane::db::delete_account(pool, created.id)));
    EXPECT_FALSE(store.run(dorvane::db::delete_account(pool, created.id)));
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM access_tokens"), 0);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM account_recovery_codes"), 0);
}

TEST(Store, SweepDeletesExactlyTheExpiredRowsAtTheBoundary) {
    Store store;
    const auto& pool = *store.pool;
    const auto account = store.run(dorvane::db::create_account(pool, "s@x.io", "h", false));
    store.run(dorvane::db::insert_oauth_client(pool, "c", "[]", std::nullopt, std::nullopt, std::nullopt));
    const std::int64_t now = 1000;
    for (const auto& [hash, expires] : {std::pair{"code-now", now}, {"code-old", now - 1}, {"code-used", now + 50}}) {
        store.run(dorvane::db::insert_authorization_code(pool, hash, "c", account.id, "r", std::nullopt, std::nullopt, expires));
    }
    store.sql("UPDATE authorization_codes SET used = 1 WHERE code_hash = 'code-used'");
    store.run(dorvane::db::insert_access_token(pool, "at-now", "c", account.id, std::nullopt, now));
    store.run(dorvane::db::insert_access_token(pool, "at-old", "c", account.id, std::nullopt, now - 1));
    store.run(dorvane::db::insert_refresh_token(pool, "rt-revoked", "c", account.id, now + 1, std::nullopt));
    store.run(dorvane::db::revoke_refresh_token(pool, "rt-revoked"));
    store.run(dorvane::db::insert_refresh_token(pool, "rt-old", "c", account.id, now - 1, std::nullopt));
    store.run(dorvane::db::insert_refresh_token(pool, "rt-now", "c", account.id, now, std::nullopt));

    // A revoked refresh token goes too: nothing can be traded for it.
    EXPECT_EQ(store.run(dorvane::db::sweep_expired(pool, now)), 5);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM authorization_codes WHERE code_hash = 'code-now'"), 1);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM access_tokens WHERE token_hash = 'at-now'"), 1);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM refresh_tokens"), 1);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM refresh_tokens WHERE token_hash = 'rt-now'"), 1);
    EXPECT_EQ(store.run(dorvane::db::sweep_expired(pool, now)), 0);
}

TEST(Store, SweepRemovesTheClientsNoAccountWasAskedToGrantOnceTheyAreOld) {
    Store store;
    const auto& pool = *store.pool;
    const auto account = store.run(dorvane::db::create_account(pool, "g@x.io", "h", false));
    for (const char* id : {"never-granted", "granted-and-spent", "granted-holding-tokens", "just-registered"}) {
        store.run(dorvane::db::insert_oauth_client(pool, id, "[]", std::nullopt, std::nullopt, std::nullopt));
    }
    const std::int64_t registered = dorvane::db::now_unix();
    store.sql("UPDATE oauth_clients SET created_at = " + std::to_string(registered - 10) +
              " WHERE client_id <> 'just-registered'");
    // A code issued and used, then swept with its tokens: the client was
    // granted all the same and keeps its registration.
    store.run(dorvane::db::insert_authorization_code(pool, "spent", "granted-and-spent", account.id, "r", std::nullopt,
                                                     std::nullopt, registered + 600));
    store.run(dorvane::db::consume_authorization_code(pool, "spent", registered));
    EXPECT_EQ(store.run(dorvane::db::sweep_expired(pool, registered)), 1);
    store.run(dorvane::db::insert_authorization_code(pool, "live", "granted-holding-tokens", account.id, "r",
                                                     std::nullopt, std::nullopt, registered + 600));
    store.run(dorvane::db::insert_access_token(pool, "at", "granted-holding-tokens", account.id, std::nullopt,
                                               registered + 3600));

    const auto clients = [&] {
        auto lease = pool.acquire();
        Statement select(*lease, "SELECT client_id FROM oauth_clients ORDER BY client_id");
        std::vector<std::string> ids;
        while (select.step()) ids.push_back(select.row().text("client_id"));
        return ids;
    };
    // Older than the bound by nothing yet: all stay.
    EXPECT_EQ(store.run(dorvane::db::sweep_unclaimed_clients(pool, registered - 10)), 0);
    EXPECT_EQ(clients().size(), 4u);
    EXPECT_EQ(store.run(dorvane::db::sweep_unclaimed_clients(pool, registered - 9)), 1);
    EXPECT_EQ(clients(), (std::vector<std::string>{"granted-and-spent", "granted-holding-tokens", "just-registered"}));
    EXPECT_EQ(store.run(dorvane::db::sweep_unclaimed_clients(pool, registered + 1)), 1);
    EXPECT_EQ(clients(), (std::vector<std::string>{"granted-and-spent", "granted-holding-tokens"}));
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM access_tokens"), 1);
}

// Stores as the builds before left them, made with their migrations (whose
// text never changes), then opened by this one: every client that was there
// before unclaimed clients began to be swept counts as granted, a connector
// whose tokens that build already swept among them, and only those
// registered since can go as unclaimed.
TEST(Store, AnUpgradeKeepsEveryClientRegisteredBeforeUnclaimedOnesWereSwept) {
    using Granted = std::vector<std::pair<std::string, std::optional<std::int64_t>>>;
    const std::int64_t now = dorvane::db::now_unix();
    const std::int64_t days_40 = now - 40 * 86400;
    const std::int64_t hours_30 = now - 30 * 3600;
    struct Case {
        const char* name;
        std::size_t migrations;
        std::string clients;
        Granted granted;
        std::vector<std::string> swept;
    };
    const Case cases[] = {
        {"before client grants", 5,
         fmt::format("('with-code', 5), ('with-access', 6), ('with-refresh', 7), ('tokens-swept', {})", days_40),
         {{"with-code", 5}, {"with-access", 6}, {"with-refresh", 7}, {"tokens-swept", days_40}},
         {}},
        // Version 6 went in 40 days ago: what was registered after it was
        // swept as unclaimed by that build already, or may be now.
        {"with client grants", 6,
         fmt::format("('tokens-swept', {}), ('since-unclaimed', {})", days_40 - 60, hours_30),
         {{"tokens-swept", days_40 - 60}, {"since-unclaimed", std::nullopt}},
         {"since-unclaimed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_store::TempDir dir;
        const std::string file = (dir.path / "old.db").string();
        {
            dorvane::db::Connection old("file:" + file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, std::nullopt, 1000, {});
            auto before = dorvane::db::generic_migrations();
            before.resize(c.migrations);
            dorvane::db::run_migrations(old, before);
            old.execute_script(fmt::format(R"sql(
                UPDATE _dorvane_migrations SET installed_on = datetime({}, 'unixepoch');
                INSERT INTO accounts (id, email, password_hash, created_at) VALUES (1, 'o@x.io', 'h', 0);
                INSERT INTO oauth_clients (client_id, created_at, redirect_uris)
                    SELECT column1, column2, '[]' FROM (VALUES {});
            )sql", days_40, c.clients));
            if (c.migrations == 5) {
                old.execute_script(R"sql(
                    INSERT INTO authorization_codes (code_hash, client_id, account_id, redirect_uri, expires_at)
                        VALUES ('c', 'with-code', 1, 'r', 0);
                    INSERT INTO access_tokens (token_hash, client_id, account_id, expires_at)
                        VALUES ('a', 'with-access', 1, 0);
                    INSERT INTO refresh_tokens (token_hash, client_id, account_id, expires_at)
                        VALUES ('r', 'with-refresh', 1, 0);
                )sql");
            }
        }
        Store store;
        const auto pool = store.open("sqlite://" + file);
        const auto granted = [&] {
            auto lease = pool.acquire();
            Statement select(*lease, "SELECT client_id, granted_at FROM oauth_clients ORDER BY created_at");
            Granted rows;
            while (select.step()) rows.emplace_back(select.row().text("client_id"), select.row().optional_integer("granted_at"));
            return rows;
        };
        EXPECT_EQ(granted(), c.granted);
        // The start-up's sweeps, with their tokens long expired.
        store.run(dorvane::db::sweep_expired(pool, now));
        EXPECT_EQ(store.run(dorvane::db::sweep_unclaimed_clients(pool, now - 86400)),
                  static_cast<std::int64_t>(c.swept.size()));
        for (const auto& [client, at] : c.granted) {
            const bool gone = std::ranges::find(c.swept, client) != c.swept.end();
            EXPECT_EQ(store.run(dorvane::db::get_oauth_client(pool, client)).has_value(), !gone) << client;
        }
    }
}

// The client ids `select` gives, in its order.
std::vector<std::string> client_ids(const dorvane::db::Pool& pool, const std::string& select) {
    auto lease = pool.acquire();
    Statement statement(*lease, select);
    std::vector<std::string> ids;
    while (statement.step()) ids.push_back(statement.row().text("client_id"));
    return ids;
}

// The counts the bound reads against the rows they count: what every write
// of the clients keeps, through the store's triggers.
void expect_unclaimed_counts_hold(Store& store) {
    EXPECT_EQ(store.scalar("SELECT clients AS n FROM unclaimed_client_total"),
              store.scalar("SELECT COUNT(*) AS n FROM oauth_clients WHERE granted_at IS NULL"));
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM (SELECT registered_from AS address, COUNT(*) AS clients "
                           "FROM oauth_clients WHERE granted_at IS NULL GROUP BY registered_from) AS rows "
                           "FULL JOIN unclaimed_client_addresses AS counts USING (address) "
                           "WHERE rows.clients IS NOT counts.clients"),
              0);
}

// Registrations from addresses in turn, at a bound of never-claimed clients:
// the address holding the most gives up its oldest, so a client registered
// from an address of its own outlives any flood from fewer addresses than
// the bound; past that many addresses, the oldest goes (the address holding
// its clients longest). A claimed client neither counts nor goes.
TEST(Store, TheBoundOfUnclaimedClientsTakesFromTheAddressHoldingTheMost) {
    struct Step {
        const char* address;
        int clients;
        bool claim = false;
    };
    struct Case {
        const char* name;
        std::int64_t bound;
        std::vector<Step> steps;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"a connector beside floods from two addresses", 4, {{"203.0.113.9", 1}, {"198.51.100.1", 5}, {"198.51.100.2", 5}},
         {"203.0.113.9-0", "198.51.100.1-4", "198.51.100.2-3", "198.51.100.2-4"}},
        {"of two holding as many, the one holding them longer gives", 3, {{"a", 2}, {"b", 2}}, {"a-1", "b-0", "b-1"}},
        {"more addresses than the bound: the oldest goes", 3, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}},
         {"c-0", "d-0", "e-0"}},
        {"a claimed client stays beside the flood and leaves room", 2, {{"c", 1, true}, {"f", 4}, {"c", 1}},
         {"c-0", "f-3", "c-1"}},
        {"none known is one address", 2, {{"", 3}, {"a", 1}}, {"-2", "a-0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        const auto& pool = *store.pool;
        const auto account = store.run(dorvane::db::create_account(pool, "c@x.io", "h", false));
        std::map<std::string, int> made;
        std::int64_t removed = 0;
        for (const Step& step : c.steps) {
            for (int i = 0; i < step.clients; ++i) {
                const std::string id = fmt::format("{}-{}", step.address, made[step.address]++);
                removed += store.run(dorvane::db::register_oauth_client(pool, id, "[]", std::nullopt, step.address, c.bound));
                if (step.claim) store.run(dorvane::db::claim_oauth_client(pool, id, account.id));
            }
        }
        auto kept = client_ids(pool, "SELECT client_id FROM oauth_clients ORDER BY rowid");
        EXPECT_EQ(kept, c.kept);
        std::int64_t registered = 0;
        for (const Step& step : c.steps) registered += step.clients;
        EXPECT_EQ(removed, registered - static_cast<std::int64_t>(c.kept.size()));
        expect_unclaimed_counts_hold(store);
    }
}

// One account keeps at most the bound of clients it claimed without a
// grant, and as many granted: past it, the one it used least recently goes
// (a consent page, a code or a refresh uses one), with the account's codes
// and tokens for it, and the client itself unless another account uses it.
TEST(Store, AnAccountKeepsABoundedNumberOfClientsClaimedAndGranted) {
    Store store;
    const auto& pool = *store.pool;
    const auto owner = store.run(dorvane::db::create_account(pool, "o@x.io", "h", false));
    const auto other = store.run(dorvane::db::create_account(pool, "p@x.io", "h", false));
    constexpr std::int64_t bound = 3;
    for (const char* id : {"c1", "c2", "c3", "c4", "c5", "g1", "g2", "g3", "g4"}) {
        store.run(dorvane::db::register_oauth_client(pool, id, "[]", std::nullopt, "198.51.100.1", 100));
    }
    const auto claim = [&](const char* id, std::int64_t account) {
        return store.run(dorvane::db::claim_oauth_client(pool, id, account, bound));
    };
    const auto grant = [&](const char* id) {
        return store.run(dorvane::db::insert_authorization_code(pool, std::string("code-") + id, id, owner.id, "r",
                                                                std::nullopt, std::nullopt, 4'000'000'000, bound));
    };
    const auto used_long_ago = [&](const char* id, std::int64_t seconds) {
        store.sql(fmt::format("UPDATE oauth_client_uses SET used_at = used_at - {} WHERE client_id = '{}'", seconds, id));
    };
    const auto uses = [&](bool granted) {
        return client_ids(pool, fmt::format("SELECT client_id FROM oauth_client_uses WHERE account_id = {} AND "
                                            "granted = {} ORDER BY client_id", owner.id, granted ? 1 : 0));
    };
    using Ids = std::vector<std::string>;

    for (const char* id : {"c1", "c2", "c3"}) EXPECT_EQ(claim(id, owner.id), 0);
    EXPECT_EQ(claim("c2", other.id), 0);
    used_long_ago("c1", 50);
    used_long_ago("c2", 100);
    used_long_ago("c3", 10);
    // c2 went from the owner, but the other account's claim keeps it.
    EXPECT_EQ(claim("c4", owner.id), 1);
    EXPECT_EQ(uses(false), (Ids{"c1", "c3", "c4"}));
    EXPECT_TRUE(store.run(dorvane::db::get_oauth_client(pool, "c2")));
    // Seen again, c1 is the newest: c3 goes, and with no other account, its client.
    EXPECT_EQ(claim("c1", owner.id), 0);
    EXPECT_EQ(claim("c5", owner.id), 1);
    EXPECT_EQ(uses(false), (Ids{"c1", "c4", "c5"}));
    EXPECT_FALSE(store.run(dorvane::db::get_oauth_client(pool, "c3")));

    // A grant moves a claim to the granted ones: the claimed make room.
    EXPECT_EQ(claim("g1", owner.id), 1);
    EXPECT_EQ(grant("g1"), 0);
    EXPECT_EQ(uses(false).size(), 2u);
    EXPECT_EQ(grant("g2"), 0);
    EXPECT_EQ(grant("g3"), 0);
    store.run(dorvane::db::insert_refresh_token(pool, "rt-g1", "g1", owner.id, 4'000'000'000, std::nullopt));
    store.run(dorvane::db::insert_refresh_token(pool, "rt-g2", "g2", owner.id, 4'000'000'000, std::nullopt));
    store.run(dorvane::db::insert_access_token(pool, "at-g2", "g2", owner.id, std::nullopt, 4'000'000'000));
    for (const char* id : {"g1", "g2", "g3"}) used_long_ago(id, 100);
    // A refresh of g1's token uses g1, so g2 is the least recently used.
    const dorvane::db::TokenPair pair{.access_hash = "at-g1-2", .refresh_hash = "rt-g1-2", .client_id = "g1",
                                      .account_id = owner.id, .access_expires_at = 4'000'000'000,
                                      .refresh_expires_at = 4'000'000'000, .rotated_from = "rt-g1"};
    EXPECT_TRUE(store.run(dorvane::db::rotate_refresh_token(pool, "rt-g1", pair)));
    EXPECT_EQ(grant("g4"), 1);
    EXPECT_EQ(uses(true), (Ids{"g1", "g3", "g4"}));
    EXPECT_FALSE(store.run(dorvane::db::get_oauth_client(pool, "g2")));
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM refresh_tokens WHERE client_id = 'g2'") +
                  store.scalar("SELECT COUNT(*) AS n FROM access_tokens WHERE client_id = 'g2'") +
                  store.scalar("SELECT COUNT(*) AS n FROM authorization_codes WHERE client_id = 'g2'"),
              0);
    EXPECT_TRUE(store.run(dorvane::db::get_valid_refresh_token(pool, "rt-g1-2", 0)));
    // A consent page of a granted client leaves it granted.
    EXPECT_EQ(claim("g3", owner.id), 0);
    EXPECT_EQ(uses(true), (Ids{"g1", "g3", "g4"}));
    expect_unclaimed_counts_hold(store);
}

// A store as the last build left it (version 7), then opened by this one:
// its clients have no address and count as one, the address holding the
// most; its grants are the accounts' own, bounded from now on.
TEST(Store, AnUpgradedStoresClientsCountAsOneAddressAndItsGrantsAsTheAccounts) {
    testing_store::TempDir dir;
    const std::string file = (dir.path / "old.db").string();
    {
        dorvane::db::Connection old("file:" + file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, std::nullopt, 1000, {});
        auto before = dorvane::db::generic_migrations();
        before.resize(7);
        dorvane::db::run_migrations(old, before);
        old.execute_script(R"sql(
            INSERT INTO accounts (id, email, password_hash, created_at) VALUES (1, 'o@x.io', 'h', 0);
            INSERT INTO oauth_clients (client_id, created_at, redirect_uris, granted_at) VALUES
                ('old-1', 10, '[]', NULL), ('old-2', 11, '[]', NULL), ('old-3', 12, '[]', NULL),
                ('old-granted', 5, '[]', 5), ('old-claimed', 6, '[]', 6);
            INSERT INTO refresh_tokens (token_hash, client_id, account_id, expires_at)
                VALUES ('rt', 'old-granted', 1, 4000000000);
        )sql");
    }
    Store store;
    const auto pool = store.open("sqlite://" + file);
    EXPECT_EQ(client_ids(pool, "SELECT client_id FROM oauth_client_uses WHERE account_id = 1 AND granted = 1"),
              std::vector<std::string>{"old-granted"});
    // Three from no known address beside one from another: the old go first.
    for (const char* id : {"new-1", "new-2"}) {
        EXPECT_EQ(store.run(dorvane::db::register_oauth_client(pool, id, "[]", std::nullopt, "203.0.113.9", 4)),
                  std::string_view(id) == "new-1" ? 0 : 1);
    }
    EXPECT_EQ(client_ids(pool, "SELECT client_id FROM oauth_clients WHERE granted_at IS NULL ORDER BY rowid"),
              (std::vector<std::string>{"old-2", "old-3", "new-1", "new-2"}));
    EXPECT_EQ(store.run(dorvane::db::insert_authorization_code(pool, "code", "new-1", 1, "r", std::nullopt,
                                                               std::nullopt, 4'000'000'000, 1)),
              1);
    EXPECT_FALSE(store.run(dorvane::db::get_oauth_client(pool, "old-granted")));
    EXPECT_FALSE(store.run(dorvane::db::get_valid_refresh_token(pool, "rt", 0)));
    EXPECT_TRUE(store.run(dorvane::db::get_oauth_client(pool, "old-claimed")));
    {
        auto lease = pool.acquire();
        Statement counts(*lease, "SELECT address, clients FROM unclaimed_client_addresses ORDER BY id");
        std::vector<std::pair<std::string, std::int64_t>> rows;
        while (counts.step()) rows.emplace_back(counts.row().text("address"), counts.row().integer("clients"));
        EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::int64_t>>{{"", 2}, {"203.0.113.9", 1}}));
    }
}

namespace asio = boost::asio;

// Until `done` holds, looked at every few milliseconds on the caller's loop.
asio::awaitable<void> until(const std::function<bool()>& done) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!done()) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// Writers waiting for their turn hold neither a store thread nor a
// connection: with both threads of the blocking pool and more writers than
// threads queued behind a write transaction, reads still go on, and every
// writer writes once the turn is let go.
TEST(Store, ReadsGoOnWhileMoreWritersThanStoreThreadsWaitForTheirTurn) {
    Store store;
    const auto& pool = *store.pool;
    const auto account = store.run(dorvane::db::create_account(pool, "r@x.io", "h", false));
    auto holder = pool.acquire();
    holder->execute_script("BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('held', '1');");
    constexpr int writers = 6;
    int written = 0;
    int failed = 0;
    store.run([&]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        for (int i = 0; i < writers; ++i) {
            asio::co_spawn(executor, [&, i]() -> asio::awaitable<void> {
                try {
                    co_await dorvane::db::set_setting(pool, fmt::format("w{}", i), "v");
                    ++written;
                } catch (const std::exception&) {
                    ++failed;
                }
            }, asio::detached);
        }
        co_await until([&] { return pool.writes_waiting() == writers || failed > 0; });
        // Both store threads would be held by waiting writers otherwise.
        for (int i = 0; i < 4; ++i) {
            const auto read = co_await dorvane::db::get_account_by_id(pool, account.id);
            EXPECT_EQ(read ? read->email : "", "r@x.io");
        }
        EXPECT_EQ(written + failed, 0);
        holder->execute_script("COMMIT;");
        co_await until([&] { return written + failed == writers; });
    }());
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM settings"), writers + 1);
}

// Writes that wait out the busy timeout while another process holds the
// store's write lock fail with StoreBusy, under whatever context: one that
// met the lock, one whose job names its own step, and one queued for its
// turn behind a write of this process that held it as long. A fault of the
// store is no StoreBusy, and once the lock goes the same write succeeds.
TEST(Store, AWriteThatWaitsOutTheBusyTimeoutIsStoreBusy) {
    Store store;
    store.sql(testing_store::refusing_trigger("INSERT ON settings"));
    const dorvane::db::Pool pool(store.runtime, dorvane::db::parse_url(store.url()), {.busy_timeout_ms = 100});
    // Outside the pool, as another process: its lock is SQLite's alone.
    dorvane::db::Connection other("file:" + (store.dir.path / "a" / "b" / "x.db").string(), SQLITE_OPEN_READWRITE,
                                  std::nullopt, 5000);
    other.execute_script("BEGIN IMMEDIATE;");
    const auto update = [&pool]() {
        return pool.with_write("updating settings", [](dorvane::db::Connection& c) {
            base::with_context("writing the setting", [&] { Statement(c, "UPDATE settings SET value = 'v'").run(); });
        });
    };
    const auto outcome = [](asio::awaitable<void> write) -> asio::awaitable<std::string> {
        try {
            co_await std::move(write);
            co_return "written";
        } catch (const std::exception& error) {
            const auto* busy = base::find_in_chain<dorvane::db::StoreBusy>(error);
            co_return (busy != nullptr && busy->code() == SQLITE_BUSY ? "busy: " : "fault: ") + chain(error);
        }
    };
    const std::string locked = "error returned from database: (code: 5) database is locked";
    EXPECT_EQ(store.run(outcome(dorvane::db::set_setting(pool, "a", "v"))), "busy: setting setting: " + locked);
    EXPECT_EQ(store.run(outcome(update())), "busy: writing the setting: " + locked);

    std::atomic<bool> held = false;
    std::atomic<bool> release = false;
    bool holder_done = false;
    const std::string queued = store.run([&]() -> asio::awaitable<std::string> {
        asio::co_spawn(co_await asio::this_coro::executor, [&]() -> asio::awaitable<void> {
            co_await pool.with_write("holding the turn", [&](dorvane::db::Connection&) {
                held = true;
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            holder_done = true;
        }, asio::detached);
        co_await until([&] { return held.load(); });
        auto result = co_await outcome(dorvane::db::set_setting(pool, "b", "v"));
        release = true;
        co_await until([&] { return holder_done; });
        co_return result;
    }());
    EXPECT_EQ(queued, "busy: setting setting: " + locked + ": the other writes of this process took longer than 100 ms");

    other.execute_script("COMMIT;");
    EXPECT_EQ(store.run(outcome(dorvane::db::set_setting(pool, "d", "v"))),
              "fault: setting setting: " + testing_store::refused_by_trigger);
    EXPECT_EQ(store.run(outcome(update())), "written");
}

// The sweeps at size, beside the calls and writes of a busy service: each
// removes exactly its rows, a few hundred a write, and the calls and writes
// that come while it runs go between its steps, none failing.
TEST(Store, SweepsAtSizeLetCallsAndWritesGoBetweenTheirSteps) {
    using Sweep = std::function<asio::awaitable<std::int64_t>(const dorvane::db::Pool&)>;
    struct Case {
        const char* name;
        std::string seed;
        Sweep sweep;
        std::int64_t removed;
    };
    // `count` rows of `table` with `columns`, each made of `values` over i.
    const auto rows = [](int count, const char* table, const char* columns, const char* values) {
        return fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                           "INSERT INTO {} ({}) SELECT {} FROM n;\n",
                           count, table, columns, values);
    };
    const std::string live_tokens =
        rows(10'000, "access_tokens", "token_hash, client_id, account_id, expires_at", "'a' || i, 'live', 1, 4e9") +
        rows(10'000, "refresh_tokens", "token_hash, client_id, account_id, expires_at", "'r' || i, 'live', 1, 4e9");
    const Case cases[] = {
        {"1,000 unclaimed clients beside 20,000 live token rows",
         rows(1'000, "oauth_clients", "client_id, redirect_uris, created_at", "'stale-' || i, '[]', 0") + live_tokens,
         [](const dorvane::db::Pool& pool) { return dorvane::db::sweep_unclaimed_clients(pool, 1); }, 1'000},
        {"10,000 expired access and 10,000 revoked refresh tokens beside 20,000 live ones",
         live_tokens +
             rows(10'000, "access_tokens", "token_hash, client_id, account_id, expires_at", "'xa' || i, 'live', 1, 5") +
             rows(10'000, "refresh_tokens", "token_hash, client_id, account_id, expires_at, revoked",
                  "'xr' || i, 'live', 1, 4e9, 1"),
         [](const dorvane::db::Pool& pool) { return dorvane::db::sweep_expired(pool, 100); }, 20'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        const auto& pool = *store.pool;
        store.sql("INSERT INTO accounts (id, email, password_hash, created_at) VALUES (1, 'l@x.io', 'h', 0);"
                  "INSERT INTO oauth_clients (client_id, redirect_uris, created_at, granted_at) "
                  "VALUES ('live', '[]', 0, 0);" + c.seed);
        constexpr int beside = 8;
        std::int64_t removed = -1;
        int before_the_end = 0;
        int done = 0;
        int failed = 0;
        store.run([&]() -> asio::awaitable<void> {
            const auto executor = co_await asio::this_coro::executor;
            asio::co_spawn(executor, [&]() -> asio::awaitable<void> { removed = co_await c.sweep(pool); },
                           asio::detached);
            for (int i = 0; i < beside; ++i) {
                asio::co_spawn(executor, [&, i]() -> asio::awaitable<void> {
                    try {
                        if (i % 2 == 0) {
                            co_await dorvane::db::insert_access_token(pool, fmt::format("new{}", i), "live", 1,
                                                                      std::nullopt, 4'000'000'000);
                        } else {
                            const auto token = co_await dorvane::db::get_valid_access_token(pool, "a1", 100);
                            if (!token) ++failed;
                        }
                        if (removed < 0) ++before_the_end;
                    } catch (const std::exception&) {
                        ++failed;
                    }
                    ++done;
                }, asio::detached);
            }
            co_await until([&] { return removed >= 0 && done == beside; });
        }());
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(failed, 0);
        // The old single statement held the turn until it was done.
        EXPECT_EQ(before_the_end, beside);
        EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM access_tokens"), 10'000 + beside / 2);
        EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM refresh_tokens"), 10'000);
        EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM oauth_clients"), 1);
    }
}

// A stop ends a sweep between two of its steps: the write that asks for it
// waits for the turn like any other, and the sweep takes at most one step
// more.
TEST(Store, AStopEndsASweepBetweenItsSteps) {
    Store store;
    const auto& pool = *store.pool;
    store.sql("INSERT INTO accounts (id, email, password_hash, created_at) VALUES (1, 'l@x.io', 'h', 0);"
              "INSERT INTO oauth_clients (client_id, redirect_uris, created_at) VALUES ('c', '[]', 0);"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
              "INSERT INTO access_tokens (token_hash, client_id, account_id, expires_at) SELECT 'a' || i, 'c', 1, 5 FROM n;");
    std::stop_source stop;
    std::int64_t removed = -1;
    store.run([&]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, [&]() -> asio::awaitable<void> {
            removed = co_await dorvane::db::sweep_expired(pool, 100, stop.get_token());
        }, asio::detached);
        // Once it is under way.
        co_await until([&] { return store.scalar("SELECT COUNT(*) AS n FROM access_tokens") < 10'000; });
        co_await pool.with_write("stopping", [&](dorvane::db::Connection&) { stop.request_stop(); });
        co_await until([&] { return removed >= 0; });
    }());
    EXPECT_GT(removed, 0);
    EXPECT_LT(removed, 10'000);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) AS n FROM access_tokens"), 10'000 - removed);
}

TEST(Store, AdminTransactionsRevokeAndBump) {
    Store store;
    const auto& pool = *store.pool;
    const auto account = store.run(dorvane::db::create_account(pool, "b@x.io", "h", false));
    store.run(dorvane::db::insert_oauth_client(pool, "c", "[]", std::nullopt, std::nullopt, std::nullopt));
    store.run(dorvane::db::insert_access_token(pool, "at", "c", account.id, std::nullopt, 4'000'000'000));
    store.run(dorvane::db::force_logout_account(pool, account.id));
    EXPECT_EQ(store.run(dorvane::db::get_account_by_id(pool, account.id))->session_epoch, 1);
    EXPECT_FALSE(store.run(dorvane::db::get_valid_access_token(pool, "at", 0)));
    store.run(dorvane::db::ban_account_and_revoke_tokens(pool, account.id));
    EXPECT_FALSE(store.run(dorvane::db::get_account_by_id(pool, account.id))->is_active());
    const auto rows = store.run(dorvane::db::list_admin_account_rows(pool, {.offset = 0, .limit = 100, .search = ""}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "banned");
}

}  // namespace
