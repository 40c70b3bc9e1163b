#include "dorvane/db/migrate.hpp"

#include "base/log.hpp"
#include "sys/files.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>

namespace dorvane::db {
namespace {

namespace log = base::log;

Bytes sha384(std::string_view text) {
    Bytes digest(48);
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha384(), nullptr) != 1 || size != 48) {
        throw base::Error("computing SHA-384 failed");
    }
    return digest;
}

// Any statement of the run other than a migration's own script.
template <class Body>
auto ledger_step(Body&& body) {
    try {
        return body();
    } catch (const StoreError& error) {
        throw StoreError(fmt::format("while executing migrations: {}", error.what()));
    }
}

// The store holds password hashes and sealed secrets: a new database file
// is owner-only, whatever the umask, and SQLite gives its journal, WAL and
// shared-memory files the mode of the database file. A link to a file yet
// to be made leads SQLite to create it where the link points, so it is
// made there, at the end of the chain and nowhere else.
void create_owner_only(const std::string& filename) {
    try {
        sys::files::create_new_file(sys::files::final_target(filename), "", 0600);
    } catch (const sys::files::FileError& error) {
        if (error.code() != EEXIST) {
            throw;
        }
    }
}

// What SQLite writes at the start of every database file.
constexpr std::string_view sqlite_header{"SQLite format 3\0", 16};

// Only what SQLite will take as the store may be changed: a mistyped URL
// can name any file, and SQLite then refuses it.
bool is_store_file(const sys::files::HeldFile& file) {
    return file.status().regular && (file.status().size == 0 || file.head(sqlite_header.size()) == sqlite_header);
}

void warn_of(const StoreFileWarning& warn, std::string_view message, base::log::Fields fields) {
    if (warn) {
        warn(message, fields);
    } else {
        log::warn("dorvane::db", message, fields);
    }
}

// Narrows a file of ours; another user's is theirs to change, but the
// operator hears that accounts go into a file others may read.
void narrow_or_name(sys::files::HeldFile& file, const std::string& name, const StoreFileWarning& warn) {
    if (file.narrow_to_owner()) {
        warn_of(warn, narrowed_store_file_text, {{"file", name}});
        return;
    }
    const auto& status = file.status();
    if (status.regular && !status.mine && (status.mode & 077) != 0) {
        const auto user = sys::files::user_name(status.owner);
        const std::string owner = user ? fmt::format("{} ({})", *user, status.owner) : std::to_string(status.owner);
        warn_of(warn, foreign_store_file_text,
                {{"file", name}, {"owner", owner}, {"mode", fmt::format("{:04o}", status.mode)}});
    }
}

// A store made before new files were owner-only may be readable by others,
// and so may the journals a crash left beside it, where SQLite keeps them:
// beside the final target of a link. The file is checked and narrowed
// through one descriptor, so what is narrowed is what was checked; done
// before SQLite opens the store, so the journals it makes from now on take
// the narrowed mode.
void narrow_existing(const std::string& filename, const StoreFileWarning& warn) {
    auto store = sys::files::HeldFile::if_present(filename, sys::files::Links::follow);
    if (!store || !is_store_file(*store)) {
        return;
    }
    const std::string real = store->path().string();
    narrow_or_name(*store, real, warn);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string file = real + suffix;
        if (auto journal = sys::files::HeldFile::if_present(file, sys::files::Links::no_follow)) {
            narrow_or_name(*journal, file, warn);
        }
    }
}

// In write-ahead-log mode a read never waits for a write, nor a write for
// the reads: the front's reads (every bearer check) go on while accounts
// and strangers write, and a commit is one append and one sync. The mode
// stays with the file. Where SQLite cannot keep the log and its index
// beside the file, the store keeps its rollback journal, and the log says so.
void use_write_ahead_log(Connection& connection, const std::string& filename, const StoreFileWarning& warn) {
    const std::string mode = ledger_step([&] {
        Statement pragma(connection, "PRAGMA journal_mode = WAL");
        return pragma.step() ? pragma.row().text("journal_mode") : std::string();
    });
    if (mode != "wal") {
        warn_of(warn, "store keeps SQLite's rollback journal: write-ahead logging could not be turned on",
                {{"file", filename}, {"journal_mode", mode}});
    }
}

struct Recorded {
    Bytes checksum;
    bool success = true;
};

}  // namespace

Migration make_migration(std::int64_t version, std::string description, std::string sql) {
    Migration migration{.version = version, .description = std::move(description), .sql = std::move(sql)};
    migration.checksum = sha384(migration.sql);
    return migration;
}

void run_migrations(Connection& connection, std::vector<Migration> migrations) {
    std::stable_sort(migrations.begin(), migrations.end(),
                     [](const Migration& a, const Migration& b) { return a.version < b.version; });
    std::map<std::int64_t, Recorded> ledger = ledger_step([&] {
        connection.execute_script(fmt::format(
            "CREATE TABLE IF NOT EXISTS {} (\n"
            "    version BIGINT PRIMARY KEY,\n"
            "    description TEXT NOT NULL,\n"
            "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
            "    success BOOLEAN NOT NULL,\n"
            "    checksum BLOB NOT NULL,\n"
            "    execution_time BIGINT NOT NULL\n"
            ");",
            ledger_table));
        std::map<std::int64_t, Recorded> rows;
        Statement select(connection,
                         fmt::format("SELECT version, checksum, success FROM {} ORDER BY version", ledger_table));
        while (select.step()) {
            const Row row = select.row();
            rows[row.integer("version")] = {row.optional_blob("checksum").value_or(Bytes{}), row.boolean("success")};
        }
        return rows;
    });
    for (const auto& [version, recorded] : ledger) {
        if (!recorded.success) {
            throw StoreError(fmt::format("migration {} is partially applied; fix and remove row from `{}` table",
                                         version, ledger_table));
        }
    }
    for (const auto& [version, recorded] : ledger) {
        const bool known = std::any_of(migrations.begin(), migrations.end(),
                                       [&](const Migration& m) { return m.version == version; });
        if (!known) {
            throw StoreError(
                fmt::format("migration {} was previously applied but is missing in the resolved migrations", version));
        }
    }
    for (const auto& migration : migrations) {
        const auto found = ledger.find(migration.version);
        if (found != ledger.end() && found->second.checksum != migration.checksum) {
            throw StoreError(
                fmt::format("migration {} was previously applied but has been modified", migration.version));
        }
    }
    for (const auto& migration : migrations) {
        if (ledger.contains(migration.version)) {
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        {
            auto transaction = ledger_step([&] { return std::make_unique<Transaction>(connection); });
            try {
                connection.execute_script(migration.sql);
            } catch (const StoreError& error) {
                throw StoreError(fmt::format("while executing migration {}: {}", migration.version, error.what()));
            }
            ledger_step([&] {
                Statement insert(connection,
                                 fmt::format("INSERT INTO {} (version, description, success, checksum, execution_time) "
                                             "VALUES (?, ?, TRUE, ?, -1)",
                                             ledger_table));
                insert.bind_all(migration.version, migration.description, migration.checksum).run();
                transaction->commit();
            });
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        ledger_step([&] {
            Statement update(connection, fmt::format("UPDATE {} SET execution_time = ? WHERE version = ?", ledger_table));
            update.bind_all(static_cast<std::int64_t>(elapsed.count()), migration.version).run();
        });
        ledger[migration.version] = {migration.checksum, true};
    }
}

boost::asio::awaitable<Pool> open_with(net::Runtime& runtime, std::string url, std::vector<Migration> consumer,
                                       StoreFileWarning warn, std::stop_token give_up) {
    Pool pool = co_await runtime.pools().blocking.run([&runtime, &url, &consumer, &warn, &give_up] {
        if (const auto folder = parent_dir_for_url(url)) {
            base::with_context(fmt::format("creating parent directory for SQLite database: {}", folder->string()),
                               [&] { sys::files::create_private_dirs(*folder); });
        }
        const ConnectOptions options =
            base::with_context(fmt::format("invalid SQLite URL: {}", url), [&] { return parse_url(url); });
        if (!options.in_memory && !options.read_only && !options.filename.empty()) {
            base::with_context(fmt::format("creating SQLite database file: {}", options.filename),
                               [&] { create_owner_only(options.filename); });
        }
        if (!options.in_memory && !options.filename.empty()) {
            base::with_context(fmt::format("narrowing SQLite database files to owner-only: {}", options.filename),
                               [&] { narrow_existing(options.filename, warn); });
        }
        const Pool opened = base::with_context("opening SQLite pool", [&] {
            Pool created(runtime, options, PoolSettings{.give_up = give_up});
            (void)created.acquire();
            return created;
        });
        std::vector<Migration> migrations = generic_migrations();
        for (auto& migration : consumer) {
            migrations.push_back(std::move(migration));
        }
        base::with_context("running SQLite migrations", [&] {
            auto lease = ledger_step([&] { return opened.acquire(); });
            if (!options.in_memory && !options.read_only && !options.immutable) {
                use_write_ahead_log(*lease, options.filename, warn);
            }
            run_migrations(*lease, std::move(migrations));
        });
        return opened;
    });
    base::log::info("dorvane::db", "opened SQLite pool and ran migrations", {{"database_url", url}});
    co_return pool;
}

}  // namespace dorvane::db
