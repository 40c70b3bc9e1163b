// The check that the master key opens what the store holds sealed.

#include "dorvane/db/records.hpp"

#include "dorvane/crypto.hpp"

#include "base/log.hpp"

namespace dorvane::db {
namespace log = base::log;
namespace {
constexpr std::string_view target = "dorvane::db";

constexpr std::string_view check_text = "dorvane sealing key check";

// A key that does not fit is an answer here, not a failure: a std::exception thrown by decrypt
// becomes an empty result.
std::optional<Bytes> unsealed(const crypto::Crypto& crypto, const Bytes& sealed) {
    try {
        return crypto.decrypt(sealed);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool opens_check(const crypto::Crypto& crypto, const Bytes& sealed) {
    const auto plain = unsealed(crypto, sealed);
    return plain && std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()) == check_text;
}

// The query must name its column `sealed`, which is why the accounts query below renames
// totp_secret_enc. Empty when the query finds no row.
std::optional<Bytes> first_sealed(Connection& c, const std::string& query) {
    Statement select(c, query);
    return first_row(select, [](const Row& row) { return row.blob("sealed"); });
}

std::optional<Bytes> check_value(Connection& c) {
    return first_sealed(c, "SELECT sealed FROM sealing_key_check WHERE id = 1");
}

}  // namespace

Task<bool> sealing_key_opens(const Pool& pool, const crypto::Crypto& crypto, std::vector<std::string> samples) {
    bool sealed_now = false;
    const bool opened = co_await pool.with_write("checking the sealing key", [&](Connection& c) {
        // Once a check value is stored it decides alone, and the samples are not run.
        if (const auto check = check_value(c)) {
            return opens_check(crypto, *check);
        }
        // A store from before the check: a value it already holds sealed decides.
        samples.insert(samples.begin(),
                       "SELECT totp_secret_enc AS sealed FROM accounts WHERE totp_secret_enc IS NOT NULL LIMIT 1");
        // The first query that yields a value settles the matter and the later ones are skipped. A
        // key that fails on it returns before the insert, so its check value never enters the
        // store. When no query yields anything, nothing contradicts the key and the insert goes
        // ahead.
        for (const auto& query : samples) {
            if (const auto sample = first_sealed(c, query)) {
                if (!unsealed(crypto, *sample)) {
                    return false;
                }
                break;
            }
        }
        // Of two first starts at once, the check value of one stands; the
        // other is judged by it.
        Statement insert(c, "INSERT INTO sealing_key_check (id, sealed, created_at) VALUES (1, ?, ?) "
                            "ON CONFLICT(id) DO NOTHING");
        const auto text = std::span(reinterpret_cast<const std::uint8_t*>(check_text.data()), check_text.size());
        // One changed row means this call's value went in; a conflict on id 1 changes none, and
        // sealed_now stays false.
        sealed_now = insert.bind_all(crypto.encrypt(text), now_unix()).run() == 1;
        // Read back rather than assumed, since the row may hold a value sealed under another
        // process's key.
        const auto check = check_value(c);
        return check && opens_check(crypto, *check);
    });
    if (sealed_now) {
        log::info(target, "db: sealed the key check value");
    }
    log::debug(target, "db: checked the sealing key", {{"opens", opened}});
    co_return opened;
}

}  // namespace dorvane::db
