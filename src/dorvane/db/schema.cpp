// The front's generic schema. An applied migration's text never changes:
// its checksum is compared at every start, so edits go into a new version.

#include "dorvane/db/migrate.hpp"

namespace dorvane::db {
namespace {

constexpr const char* initial_schema = R"sql(-- Generic schema of the hosted front: local accounts, their second factor
-- and recovery codes, the OAuth 2.1 authorization server's clients, codes and
-- tokens, and free-form settings. Consumers add their own tables in
-- migrations numbered from 1000, keyed on accounts(id).
--
-- Every timestamp is unix seconds (INTEGER), so expiry checks and the sweep
-- are integer comparisons. Flags are INTEGER 0 or 1. Nothing secret is kept
-- in the clear: passwords are Argon2id PHC strings, TOTP secrets are sealed
-- blobs, and codes and tokens are stored as the lower-case hex SHA-256 of
-- their text.

-- Local accounts. e-mail is stored normalised (trimmed, lower-cased) by
-- every write path, so UNIQUE acts as a case-insensitive constraint.
-- totp_last_step is the highest time step already accepted; only a greater
-- one is accepted next. session_epoch is carried by every browser session
-- and must match: raising it signs every browser out.
CREATE TABLE accounts (
    id               INTEGER PRIMARY KEY AUTOINCREMENT,
    email            TEXT    NOT NULL UNIQUE,
    password_hash    TEXT    NOT NULL,
    totp_secret_enc  BLOB,
    totp_enrolled_at INTEGER,
    totp_last_step   INTEGER,
    status           TEXT    NOT NULL DEFAULT 'active',
    is_admin         INTEGER NOT NULL DEFAULT 0,
    created_at       INTEGER NOT NULL,
    session_epoch    INTEGER NOT NULL DEFAULT 0
);

-- Single-use recovery codes; redeeming only updates a row whose used_at is
-- NULL.
CREATE TABLE account_recovery_codes (
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    code_hash  TEXT    NOT NULL,
    created_at INTEGER NOT NULL,
    used_at    INTEGER,
    PRIMARY KEY (account_id, code_hash)
);

-- Clients from dynamic client registration; redirect_uris is a JSON array.
CREATE TABLE oauth_clients (
    client_id          TEXT    NOT NULL PRIMARY KEY,
    client_secret_hash TEXT,
    redirect_uris      TEXT    NOT NULL,
    client_name        TEXT,
    created_at         INTEGER NOT NULL,
    metadata           TEXT
);

-- Short-lived PKCE authorization codes, single-use through used.
CREATE TABLE authorization_codes (
    code_hash      TEXT    NOT NULL PRIMARY KEY,
    client_id      TEXT    NOT NULL REFERENCES oauth_clients(client_id) ON DELETE CASCADE,
    account_id     INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    redirect_uri   TEXT    NOT NULL,
    code_challenge TEXT,
    scope          TEXT,
    expires_at     INTEGER NOT NULL,
    used           INTEGER NOT NULL DEFAULT 0
);

-- Access tokens; revoked ends one at once.
CREATE TABLE access_tokens (
    token_hash TEXT    NOT NULL PRIMARY KEY,
    client_id  TEXT    NOT NULL REFERENCES oauth_clients(client_id) ON DELETE CASCADE,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    scope      TEXT,
    expires_at INTEGER NOT NULL,
    revoked    INTEGER NOT NULL DEFAULT 0
);

-- Refresh tokens; rotated_from chains a token to the one it replaced, so a
-- replayed, already rotated token can be recognised. It is no foreign key.
CREATE TABLE refresh_tokens (
    token_hash   TEXT    NOT NULL PRIMARY KEY,
    client_id    TEXT    NOT NULL REFERENCES oauth_clients(client_id) ON DELETE CASCADE,
    account_id   INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    expires_at   INTEGER NOT NULL,
    rotated_from TEXT,
    revoked      INTEGER NOT NULL DEFAULT 0
);

-- Free-form server settings.
CREATE TABLE settings (
    key   TEXT NOT NULL PRIMARY KEY,
    value TEXT NOT NULL
);

-- For the sweep's expiry deletions and the per-account token queries.
CREATE INDEX idx_authorization_codes_expires_at ON authorization_codes(expires_at);
CREATE INDEX idx_access_tokens_expires_at ON access_tokens(expires_at);
CREATE INDEX idx_access_tokens_account_id ON access_tokens(account_id);
CREATE INDEX idx_refresh_tokens_expires_at ON refresh_tokens(expires_at);
CREATE INDEX idx_refresh_tokens_account_id ON refresh_tokens(account_id);
)sql";

// A re-enrolling account keeps its factor in force until the new secret is
// confirmed, so the new secret waits in a column of its own; wrong
// second-factor codes in a row are counted so a pending sign-in can be ended.
constexpr const char* second_factor_state = R"sql(ALTER TABLE accounts ADD COLUMN totp_pending_secret_enc BLOB;
ALTER TABLE accounts ADD COLUMN totp_failed_attempts INTEGER NOT NULL DEFAULT 0;
)sql";

// The digest of the authorization code a token's grant began with, carried
// over by every rotation, so that a replayed code can revoke what it gave.
constexpr const char* token_grant_codes = R"sql(ALTER TABLE access_tokens ADD COLUMN code_hash TEXT;
ALTER TABLE refresh_tokens ADD COLUMN code_hash TEXT;
)sql";

// After five wrong second-factor codes in a row the account's second factor
// refuses every code until this time; a password sign-in does not lift it.
constexpr const char* second_factor_pause = R"sql(ALTER TABLE accounts ADD COLUMN totp_paused_until INTEGER;
)sql";

// A value sealed under the master key at the first start: a later start
// with another key fails at once instead of failing every unseal.
constexpr const char* sealing_key_check = R"sql(CREATE TABLE sealing_key_check (
    id         INTEGER PRIMARY KEY CHECK (id = 1),
    sealed     BLOB    NOT NULL,
    created_at INTEGER NOT NULL
);
)sql";

// Anyone may register a client, so a client that no account was ever asked
// to grant is removed after a while; granted_at, set with the client's first
// code, keeps the rest. Clients holding a code or a token now were granted.
constexpr const char* client_grants = R"sql(ALTER TABLE oauth_clients ADD COLUMN granted_at INTEGER;
UPDATE oauth_clients SET granted_at = created_at
    WHERE client_id IN (SELECT client_id FROM authorization_codes
                        UNION SELECT client_id FROM access_tokens
                        UNION SELECT client_id FROM refresh_tokens);
CREATE INDEX idx_oauth_clients_unclaimed ON oauth_clients(created_at) WHERE granted_at IS NULL;
)sql";

// Removing a client looks up its codes and tokens by client_id instead of
// reading each table whole, and the sweep finds used codes and revoked
// refresh tokens without a scan. Every client registered before unclaimed
// clients began to be swept (the install of version 6, in this run or an
// earlier one) was in use, tokens since expired or not: it counts as
// granted, so that no connector of before is removed as unclaimed.
constexpr const char* client_indexes = R"sql(CREATE INDEX idx_authorization_codes_client_id ON authorization_codes(client_id);
CREATE INDEX idx_access_tokens_client_id ON access_tokens(client_id);
CREATE INDEX idx_refresh_tokens_client_id ON refresh_tokens(client_id);
CREATE INDEX idx_authorization_codes_used ON authorization_codes(expires_at) WHERE used = 1;
CREATE INDEX idx_refresh_tokens_revoked ON refresh_tokens(expires_at) WHERE revoked = 1;
UPDATE oauth_clients SET granted_at = created_at
    WHERE granted_at IS NULL
      AND created_at <= COALESCE((SELECT CAST(strftime('%s', installed_on) AS INTEGER)
                                  FROM _dorvane_migrations WHERE version = 6),
                                 CAST(strftime('%s', 'now') AS INTEGER));
)sql";

// Registrations come from anyone, so the bound on unclaimed clients takes
// from the client address holding the most of them, and one account keeps
// a bounded number of the clients it claimed or granted. registered_from is
// the registering address (an IPv4 address or an IPv6 /64); '' counts as one
// address: the clients of before, and those registered with none known.
// unclaimed_client_addresses counts each address's unclaimed clients, kept
// by the triggers below whatever writes the clients, so that the address
// holding the most is found by its index; of two holding as many, the one
// holding them longer (the lower id) comes first. oauth_client_uses records
// each account's claims (granted 0: it reached the consent page) and grants
// (1: it was issued a code), and when it last used each.
constexpr const char* client_shares = R"sql(ALTER TABLE oauth_clients ADD COLUMN registered_from TEXT NOT NULL DEFAULT '';
CREATE INDEX idx_oauth_clients_unclaimed_from ON oauth_clients(registered_from, created_at) WHERE granted_at IS NULL;
CREATE TABLE unclaimed_client_addresses (
    id      INTEGER PRIMARY KEY,
    address TEXT    NOT NULL UNIQUE,
    clients INTEGER NOT NULL
);
CREATE INDEX idx_unclaimed_client_addresses_clients ON unclaimed_client_addresses(clients DESC, id);
CREATE TABLE unclaimed_client_total (
    id      INTEGER PRIMARY KEY CHECK (id = 1),
    clients INTEGER NOT NULL
);
INSERT INTO unclaimed_client_addresses (address, clients)
    SELECT registered_from, COUNT(*) FROM oauth_clients WHERE granted_at IS NULL GROUP BY registered_from;
INSERT INTO unclaimed_client_total (id, clients)
    SELECT 1, COUNT(*) FROM oauth_clients WHERE granted_at IS NULL;
CREATE TRIGGER oauth_clients_unclaimed_insert AFTER INSERT ON oauth_clients WHEN new.granted_at IS NULL
BEGIN
    INSERT INTO unclaimed_client_addresses (address, clients) VALUES (new.registered_from, 1)
        ON CONFLICT (address) DO UPDATE SET clients = clients + 1;
    UPDATE unclaimed_client_total SET clients = clients + 1;
END;
CREATE TRIGGER oauth_clients_unclaimed_delete AFTER DELETE ON oauth_clients WHEN old.granted_at IS NULL
BEGIN
    UPDATE unclaimed_client_addresses SET clients = clients - 1 WHERE address = old.registered_from;
    DELETE FROM unclaimed_client_addresses WHERE address = old.registered_from AND clients <= 0;
    UPDATE unclaimed_client_total SET clients = clients - 1;
END;
CREATE TRIGGER oauth_clients_unclaimed_leave AFTER UPDATE OF granted_at, registered_from ON oauth_clients
    WHEN old.granted_at IS NULL
BEGIN
    UPDATE unclaimed_client_addresses SET clients = clients - 1 WHERE address = old.registered_from;
    DELETE FROM unclaimed_client_addresses WHERE address = old.registered_from AND clients <= 0;
    UPDATE unclaimed_client_total SET clients = clients - 1;
END;
CREATE TRIGGER oauth_clients_unclaimed_enter AFTER UPDATE OF granted_at, registered_from ON oauth_clients
    WHEN new.granted_at IS NULL
BEGIN
    INSERT INTO unclaimed_client_addresses (address, clients) VALUES (new.registered_from, 1)
        ON CONFLICT (address) DO UPDATE SET clients = clients + 1;
    UPDATE unclaimed_client_total SET clients = clients + 1;
END;
CREATE TABLE oauth_client_uses (
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    client_id  TEXT    NOT NULL REFERENCES oauth_clients(client_id) ON DELETE CASCADE,
    granted    INTEGER NOT NULL DEFAULT 0,
    used_at    INTEGER NOT NULL,
    PRIMARY KEY (account_id, client_id)
);
CREATE INDEX idx_oauth_client_uses_client_id ON oauth_client_uses(client_id);
CREATE INDEX idx_oauth_client_uses_used_at ON oauth_client_uses(account_id, granted, used_at);
INSERT INTO oauth_client_uses (account_id, client_id, granted, used_at)
    SELECT g.account_id, g.client_id, 1, COALESCE(c.granted_at, c.created_at)
    FROM (SELECT account_id, client_id FROM authorization_codes
          UNION SELECT account_id, client_id FROM access_tokens
          UNION SELECT account_id, client_id FROM refresh_tokens) AS g
    JOIN oauth_clients AS c ON c.client_id = g.client_id;
)sql";

}  // namespace

std::vector<Migration> generic_migrations() {
    std::vector<Migration> list;
    list.push_back(make_migration(1, "initial", initial_schema));
    list.push_back(make_migration(2, "second factor state", second_factor_state));
    list.push_back(make_migration(3, "token grant codes", token_grant_codes));
    list.push_back(make_migration(4, "second factor pause", second_factor_pause));
    list.push_back(make_migration(5, "sealing key check", sealing_key_check));
    list.push_back(make_migration(6, "client grants", client_grants));
    list.push_back(make_migration(7, "client indexes", client_indexes));
    list.push_back(make_migration(8, "client shares", client_shares));
    return list;
}

}  // namespace dorvane::db
