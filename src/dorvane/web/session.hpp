#pragma once
// The signed browser session: a compact JSON payload, ".", and its
// HMAC-SHA256, both unpadded base64url. The payload carries its issue time:
// a pending second-factor session lasts 10 minutes, a signed-in one 30 days.

#include "dorvane/crypto.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvane::web::session {

inline constexpr std::int64_t pending_lifetime_seconds = 10 * 60;
inline constexpr std::int64_t signed_in_lifetime_seconds = 30 * 24 * 60 * 60;

crypto::Key decode_session_key(std::string_view variable, std::string_view text);
std::array<std::uint8_t, 32> hmac_sha256(const crypto::Key& key, std::string_view data);

class SessionSigner {
public:
    explicit SessionSigner(const crypto::Key& key) : key_(key) {}
    ~SessionSigner();
    std::string sign(std::string_view payload) const;
    /// The payload, or base::Error with the failure's text.
    std::string verify(std::string_view token) const;
    /// The MAC of `data` alone, base64url, for values handed out in pages.
    std::string tag(std::string_view data) const;
    /// Whether `tag` is the tag of `data`, compared in constant time.
    bool tag_matches(std::string_view data, std::string_view tag) const;

private:
    crypto::Key key_;
};

struct BrowserSession {
    std::optional<std::string> return_to;
    std::optional<std::int64_t> account_id;
    /// For a signed-in session the account's epoch; a pending one carries it
    /// too, to be checked when the second factor completes.
    std::int64_t session_epoch = 0;
    std::optional<std::int64_t> pending_account_id;
    /// Unix seconds when the session was written; 0 when absent.
    std::int64_t issued_at = 0;

    std::string seal(const SessionSigner& signer) const;
    static BrowserSession open(const SessionSigner& signer, std::string_view token);

    /// The signed-in account while the session is younger than 30 days.
    std::optional<std::int64_t> signed_in_account(std::int64_t now) const;
    /// The account owing its second factor while younger than 10 minutes.
    std::optional<std::int64_t> pending_account(std::int64_t now) const;
};

}  // namespace dorvane::web::session
