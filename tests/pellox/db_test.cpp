// The instance table on a real SQLite file, and the directory over it.

#include <gtest/gtest.h>

#include "hosted_fixture.hpp"

namespace {

using dorvane::db::Statement;

// Checks the instance table's queries and the connected-account lookups built on them, against a
// real SQLite database. The fixture opens a fresh store with the instance migration applied, and
// its helpers run one query task each to completion, so a test reads as plain sequential calls.
// Accounts are created before their rows are saved. Where a test needs a state the queries can't
// produce, it changes the database with raw SQL. The reader below steps through a whole result and
// needs the wanted column to be named `v`.
std::vector<std::int64_t> column(testing_store::Store& store, const std::string& sql) {
    auto lease = store.pool->acquire();
    Statement select(*lease, sql);
    std::vector<std::int64_t> values;
    while (select.step()) {
        values.push_back(select.row().integer("v"));
    }
    return values;
}

struct Instances : ::testing::Test {
    testing_hosted::Hosted hosted;
    // Bound once, when the fixture is built, so `hosted` has to be declared first. Assigning a new
    // pool to `hosted.store.pool` does not rebind it, which is why the migration test goes through
    // `hosted.store` after reopening.
    const dorvane::db::Pool& pool = *hosted.store.pool;

    std::optional<pellox::db::YouTrackInstance> get(std::int64_t id) {
        return hosted.store.run(pellox::db::get_youtrack_instance(pool, id));
    }
    void save(std::int64_t id, std::string url, dorvane::db::Bytes token, std::optional<std::string> label) {
        hosted.store.run(pellox::db::upsert_youtrack_instance(pool, id, std::move(url), std::move(token), std::move(label)));
    }
};

TEST_F(Instances, MigrationRunsAfterTheGenericOnesAndOnlyOnce) {
    std::vector<std::int64_t> versions;
    for (const auto& generic : dorvane::db::generic_migrations()) {
        versions.push_back(generic.version);
    }
    // The ledger is read in ascending order, so this equality also needs the generic migrations to
    // be listed ascending and to stay below 1000.
    versions.push_back(1000);
    const std::string ledger = "SELECT version AS v FROM _dorvane_migrations ORDER BY version";
    EXPECT_EQ(column(hosted.store, ledger), versions);
    // Opens the same database a second time with the same migrations. A rerun would add a ledger
    // row or fail.
    hosted.store.pool = hosted.store.open(hosted.store.url(), pellox::db::instance_migrations());
    EXPECT_EQ(column(hosted.store, ledger), versions);
    const auto migrations = pellox::db::instance_migrations();
    ASSERT_EQ(migrations.size(), 1u);
    EXPECT_EQ(migrations[0].description, "youtrack instance");
    EXPECT_EQ(migrations[0].checksum.size(), 48u);
}

TEST_F(Instances, SavesReplaceStampsAndLabels) {
    const auto id = hosted.account("a@front.test");
    EXPECT_FALSE(get(id));
    save(id, "https://yt.test", {1, 2, 3}, std::nullopt);
    auto first = *get(id);
    EXPECT_EQ(first.created_at, first.updated_at);
    EXPECT_EQ(first.token_enc, (dorvane::db::Bytes{1, 2, 3}));
    EXPECT_FALSE(first.label);
    EXPECT_FALSE(first.verified_at);

    hosted.store.run(pellox::db::mark_youtrack_instance_verified(pool, id));
    // Puts both stamps far in the past, so the next save shows which one it touches without the
    // test having to wait for the clock.
    hosted.store.sql("UPDATE youtrack_instances SET created_at = 5, updated_at = 5");
    EXPECT_TRUE(get(id)->verified_at);
    save(id, "https://other.test", {9}, "work");
    auto second = *get(id);
    EXPECT_EQ(second.created_at, 5);
    EXPECT_GT(second.updated_at, 5);
    EXPECT_EQ(second.base_url, "https://other.test");
    EXPECT_EQ(second.token_enc, (dorvane::db::Bytes{9}));
    EXPECT_EQ(second.label, "work");
    EXPECT_FALSE(second.verified_at);
    // No label means clear the label, not keep the old one.
    save(id, "https://other.test", {9}, std::nullopt);
    EXPECT_FALSE(get(id)->label);
}

TEST_F(Instances, MissingRowsDeletionAndCascade) {
    const auto a = hosted.account("a@front.test");
    const auto b = hosted.account("b@front.test");
    const auto& directory = *hosted.state->upstream;
    EXPECT_TRUE(hosted.store.run(directory.connected_account_ids(pool)).empty());
    // Marking an account that has no row neither throws nor creates one.
    hosted.store.run(pellox::db::mark_youtrack_instance_verified(pool, a));
    EXPECT_FALSE(get(a));
    EXPECT_FALSE(hosted.store.run(pellox::db::delete_youtrack_instance(pool, a)));

    save(a, "https://a.test", {1}, std::nullopt);
    save(b, "https://b.test", {2}, std::nullopt);
    EXPECT_TRUE(hosted.store.run(directory.is_connected(pool, a)));  // unverified still counts
    EXPECT_EQ(hosted.store.run(directory.connected_account_ids(pool)), (std::set<std::int64_t>{a, b}));
    EXPECT_TRUE(hosted.store.run(pellox::db::delete_youtrack_instance(pool, a)));
    EXPECT_FALSE(hosted.store.run(directory.is_connected(pool, a)));
    // Only the account is deleted here; its instance row has to go with it.
    EXPECT_TRUE(hosted.store.run(dorvane::db::delete_account(pool, b)));
    EXPECT_FALSE(get(b));
    EXPECT_EQ(directory.settings_path(), "/instance");
}

TEST_F(Instances, QueryFailuresCarryTheirContext) {
    hosted.store.sql("DROP TABLE youtrack_instances");
    // Takes any task type by value, since the queries return different results. Only the outermost
    // message is compared, so the database's own text stays out of the expectations.
    const auto failure = [&](auto task) {
        try {
            hosted.store.run(std::move(task));
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(failure(pellox::db::get_youtrack_instance(pool, 1)), "fetching youtrack instance");
    EXPECT_EQ(failure(pellox::db::upsert_youtrack_instance(pool, 1, "u", {1}, std::nullopt)), "storing youtrack instance");
    EXPECT_EQ(failure(pellox::db::mark_youtrack_instance_verified(pool, 1)), "marking youtrack instance verified");
    EXPECT_EQ(failure(pellox::db::delete_youtrack_instance(pool, 1)), "deleting youtrack instance");
    EXPECT_EQ(failure(hosted.state->upstream->connected_account_ids(pool)), "listing connected account ids");
}

}  // namespace
