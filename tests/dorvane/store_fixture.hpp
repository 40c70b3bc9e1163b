#pragma once
// A runtime and a store opened on a file in a temporary folder.

#include "dorvane/db/migrate.hpp"
#include "dorvane/db/store.hpp"

#include "net/runtime.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace testing_store {

/// SQL that makes every statement `when` names ("INSERT ON settings",
/// "UPDATE OF status ON accounts") fail, with refused_by_trigger.
inline std::string refusing_trigger(const std::string& when, const std::string& name = "refuse") {
    return "CREATE TRIGGER " + name + " BEFORE " + when + " BEGIN SELECT RAISE(ABORT, 'refused'); END;";
}
/// The failure of a statement that refusing_trigger stops.
inline const std::string refused_by_trigger = "error returned from database: (code: 1811) refused";

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        path = std::filesystem::temp_directory_path() / ("dorvane-test-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

struct Store {
    TempDir dir;
    net::Runtime runtime{{.io_threads = 1, .blocking_threads = 2}};
    std::optional<dorvane::db::Pool> pool;

    Store() { pool = open(url()); }
    std::string url() const { return "sqlite://" + (dir.path / "a" / "b" / "x.db").string(); }
    dorvane::db::Pool open(const std::string& u, std::vector<dorvane::db::Migration> consumer = {}) {
        return runtime.run(dorvane::db::open_with(runtime, u, std::move(consumer)));
    }
    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return runtime.run(std::move(task));
    }
    /// Runs raw SQL on a pooled connection.
    void sql(const std::string& text) {
        auto lease = pool->acquire();
        lease->execute_script(text);
    }
    /// The column `n` of the first row `select` gives ("SELECT COUNT(*) AS n …").
    std::int64_t scalar(const std::string& select) {
        auto lease = pool->acquire();
        dorvane::db::Statement statement(*lease, select);
        statement.step();
        return statement.row().integer("n");
    }
};

}  // namespace testing_store
