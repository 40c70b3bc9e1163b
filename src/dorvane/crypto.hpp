#pragma once
// Sealing secrets at rest (XChaCha20-Poly1305: nonce, ciphertext, tag),
// SHA-256 hex, random tokens, PKCE S256, and the Base64 forms they use.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::crypto {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;

/// The 32 key bytes of a canonical, padded standard-Base64 text (white
/// space around it allowed); `variable` names the setting in errors.
Key decode_master_key(std::string_view variable, std::string_view text);
/// The same rules with the session key's length message.
Key decode_key(std::string_view variable, std::string_view text, std::string_view what);

class Crypto {
public:
    explicit Crypto(const Key& key);
    ~Crypto();
    Crypto(const Crypto&) = delete;
    Crypto& operator=(const Crypto&) = delete;

    /// A fresh 24-byte nonce, then ciphertext and 16-byte tag.
    Bytes encrypt(std::span<const std::uint8_t> plaintext) const;
    Bytes decrypt(std::span<const std::uint8_t> blob) const;

private:
    Key key_;
};

/// 64 lower-case hex characters.
std::string sha256_hex(std::string_view bytes);
namespace detail {
/// nonce, then the ciphertext and tag of `plaintext` under `key` with the
/// associated data. Only Crypto::encrypt picks nonces; tests pin one.
Bytes seal_with_nonce(const Key& key, std::span<const std::uint8_t, 24> nonce, std::span<const std::uint8_t> plaintext,
                      std::span<const std::uint8_t> associated = {});
}  // namespace detail

/// 32 random bytes as unpadded base64url (43 characters).
std::string generate_token();
bool verify_pkce_s256(std::string_view verifier, std::string_view challenge);

std::string base64url(std::span<const std::uint8_t> bytes);
/// Strict unpadded base64url: padding and non-canonical last characters refused.
bool decode_base64url(std::string_view text, Bytes& out);
std::string base64(std::span<const std::uint8_t> bytes);
/// Strict padded standard Base64: white space, missing padding and stray
/// bits in the last character refused.
bool decode_base64(std::string_view text, Bytes& out);

}  // namespace dorvane::crypto
