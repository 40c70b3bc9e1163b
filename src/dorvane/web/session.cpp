/*
 * Turns a browser session into a signed text token and back. Sealing writes the record as compact
 * JSON and signs those bytes; opening checks the signature first and parses only a payload that
 * passed, so the JSON reader sees nothing this key did not sign. Opening does not look at age: the
 * two account getters apply the lifetimes, against the time the caller passes in.
 */
#include "dorvane/web/session.hpp"

#include "base/error.hpp"
#include "base/json.hpp"

#include <sodium.h>

namespace dorvane::web::session {

const base::json::RecordSpec& json_record(const BrowserSession*) {
    using enum base::json::ReadRule;
    using enum base::json::WriteRule;
    using base::json::field;
    // Built once, on the first call. A payload without issued_at reads as 0, which the lifetime
    // checks then treat as long expired.
    static const auto spec = base::json::record<BrowserSession>("BrowserSession", {
        field<&BrowserSession::return_to>("return_to", optional, omitted_when_absent),
        field<&BrowserSession::account_id>("account_id", optional, omitted_when_absent),
        field<&BrowserSession::session_epoch>("session_epoch", defaulted, always),
        field<&BrowserSession::pending_account_id>("pending_account_id", optional, omitted_when_absent),
        field<&BrowserSession::issued_at>("issued_at", defaulted, always),
    });
    return spec;
}

crypto::Key decode_session_key(std::string_view variable, std::string_view text) {
    return crypto::decode_key(variable, text, "session key");
}

std::array<std::uint8_t, 32> hmac_sha256(const crypto::Key& key, std::string_view data) {
    std::array<std::uint8_t, 32> mac{};
    crypto_auth_hmacsha256_state state;
    // The init, update and final calls take the key's length as an argument; libsodium's one-shot
    // function assumes 32 bytes.
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    crypto_auth_hmacsha256_final(&state, mac.data());
    return mac;
}

SessionSigner::~SessionSigner() {
    // A plain memset before destruction could be optimised away; sodium_memzero is not. It wipes
    // this signer's copy of the key alone.
    sodium_memzero(key_.data(), key_.size());
}

std::string SessionSigner::sign(std::string_view payload) const {
    // The MAC covers the raw payload, not its base64url form, so verify has to decode before it
    // can compare.
    const auto mac = hmac_sha256(key_, payload);
    return crypto::base64url(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())) + "." +
           crypto::base64url(mac);
}

std::string SessionSigner::verify(std::string_view token) const {
    // The base64url alphabet has no dot, so in a token from sign the first dot is the separator.
    const auto dot = token.find('.');
    if (dot == std::string_view::npos) {
        throw base::Error("malformed session token: missing signature");
    }
    crypto::Bytes payload;
    crypto::Bytes signature;
    if (!crypto::decode_base64url(token.substr(0, dot), payload)) {
        throw base::Error("session token payload is not valid base64url");
    }
    if (!crypto::decode_base64url(token.substr(dot + 1), signature)) {
        throw base::Error("session token signature is not valid base64url");
    }
    const std::string text(payload.begin(), payload.end());
    const auto expected = hmac_sha256(key_, text);
    // The sizes are compared first because sodium_memcmp reads the same number of bytes from both
    // sides and would run past a shorter signature.
    if (signature.size() != expected.size() || sodium_memcmp(signature.data(), expected.data(), expected.size()) != 0) {
        throw base::Error("session token signature mismatch");
    }
    return text;
}

std::string SessionSigner::tag(std::string_view data) const {
    return crypto::base64url(hmac_sha256(key_, data));
}

bool SessionSigner::tag_matches(std::string_view data, std::string_view tag) const {
    const std::string expected = this->tag(data);
    return tag.size() == expected.size() && sodium_memcmp(tag.data(), expected.data(), expected.size()) == 0;
}

std::string BrowserSession::seal(const SessionSigner& signer) const {
    const std::string payload =
        base::with_context("serializing browser session", [&] { return base::json::write_compact(base::json::to_value(*this)); });
    return signer.sign(payload);
}

BrowserSession BrowserSession::open(const SessionSigner& signer, std::string_view token) {
    // Verified outside the context below, so a bad signature keeps its own error text.
    const std::string payload = signer.verify(token);
    return base::with_context("deserializing browser session",
                              [&] { return base::json::read_text<BrowserSession>(payload); });
}

namespace {

// Younger than `lifetime` and not from the future (a minute of clock skew
// aside). `issued_at` is whatever the cookie says, so it is only compared,
// never subtracted: `now` stays far from the ends of the range.
bool within(std::int64_t issued_at, std::int64_t now, std::int64_t lifetime) {
    // With now 10000 and a lifetime of 600, 9401 passes and 9400 is too old; 10060 passes and
    // 10061 is refused.
    return issued_at > now - lifetime && issued_at <= now + 60;
}

}  // namespace

std::optional<std::int64_t> BrowserSession::signed_in_account(std::int64_t now) const {
    // The epoch is not compared here; that is left to the caller.
    if (!account_id || !within(issued_at, now, signed_in_lifetime_seconds)) {
        return std::nullopt;
    }
    return account_id;
}

std::optional<std::int64_t> BrowserSession::pending_account(std::int64_t now) const {
    if (!pending_account_id || !within(issued_at, now, pending_lifetime_seconds)) {
        return std::nullopt;
    }
    return pending_account_id;
}

}  // namespace dorvane::web::session
