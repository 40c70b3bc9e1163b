/*
 * Converts key text into key bytes, seals and opens secrets with them, and hashes, compares and
 * Base64-encodes data with libsodium. Key text goes through decode_key into a Key, of which a
 * Crypto object keeps its own copy. Encryption puts a random nonce at the head of the blob, and
 * decryption reads it back from there, so a blob needs nothing but the key to open. All Base64
 * work runs through one file-local encode and decode pair, told apart by the variant. Bad keys and
 * failed sealing or opening throw base::Error, while the public Base64 decoders return false.
 */
#include "dorvane/crypto.hpp"

#include "base/error.hpp"
#include "base/text.hpp"
#include "sys/random.hpp"

#include <sodium.h>

#include <fmt/format.h>

namespace dorvane::crypto {
namespace {

std::string encode(std::span<const std::uint8_t> bytes, int variant) {
    // The encoded length counts a terminating NUL, which the resize below drops: 3 bytes give a
    // length of 5 and a string of 4.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);
    return out;
}

// Decodes and insists that encoding gives the text back, so padding, stray
// bits and any other non-canonical form are refused.
bool decode(std::string_view text, int variant, Bytes& out) {
    out.clear();
    // The empty text is the empty encoding; libsodium must not see a null buffer.
    if (text.empty()) return true;
    // Base64 never decodes to more bytes than it has characters, so a buffer of the text's size is
    // enough until the real size is known.
    out.assign(text.size(), 0);
    std::size_t size = 0;
    const char* end = nullptr;
    // No characters are given to ignore, so inner white space stops the decoder. The end check
    // refuses text that is left over after a valid start.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, &end, variant) != 0 ||
        end != text.data() + text.size()) {
        // After a false result `out` may still hold scratch bytes, so callers must not read it.
        return false;
    }
    out.resize(size);
    return encode(out, variant) == text;
}

}  // namespace

// Empty text passes the Base64 step and is refused by the length check instead, as "got 0". A
// valid key is 44 characters long, the last one being "=".
Key decode_key(std::string_view variable, std::string_view text, std::string_view what) {
    Bytes bytes;
    if (!decode(base::text::trim(text), sodium_base64_VARIANT_ORIGINAL, bytes)) {
        // Thrown and caught at once so that the rethrow has a current exception to add the
        // variable's name to.
        try {
            throw base::Error("Invalid symbol or padding");
        } catch (...) {
            base::rethrow_with_context(fmt::format("{} is not valid base64", variable));
        }
    }
    if (bytes.size() != 32) {
        throw base::Error(fmt::format("{} must decode to {} bytes, got {}", what, 32, bytes.size()));
    }
    Key key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    // Wipes the heap copy before the vector frees it; the returned Key is then the caller's to
    // look after.
    sodium_memzero(bytes.data(), bytes.size());
    return key;
}

Key decode_master_key(std::string_view variable, std::string_view text) {
    return decode_key(variable, text, "master key");
}

Crypto::Crypto(const Key& key) : key_(key) {
    // sodium_init returns 1 when the library is already initialised, so just negative values are
    // failures and further Crypto objects can be built.
    if (sodium_init() < 0) {
        throw base::Error("libsodium could not be initialised");
    }
}

Crypto::~Crypto() {
    // sodium_memzero is used because a plain memset just before the object's end may be optimised
    // away.
    sodium_memzero(key_.data(), key_.size());
}

Bytes detail::seal_with_nonce(const Key& key, std::span<const std::uint8_t, 24> nonce,
                              std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> associated) {
    Bytes blob(nonce.begin(), nonce.end());
    // Room for nonce, ciphertext and tag: a 5-byte plaintext gives 24 + 5 + 16 = 45 bytes. The
    // ciphertext is as long as the plaintext, so `written` is not needed to trim the blob.
    blob.resize(nonce.size() + plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + nonce.size(), &written, plaintext.data(),
                                                   plaintext.size(), associated.data(), associated.size(), nullptr,
                                                   nonce.data(), key.data()) != 0) {
        throw base::Error("AEAD encryption failed: aead::Error");
    }
    return blob;
}

Bytes Crypto::encrypt(std::span<const std::uint8_t> plaintext) const {
    // Each call needs a new nonce, since repeating one under the same key breaks the cipher's
    // guarantees.
    std::array<std::uint8_t, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES> nonce{};
    sys::random::fill(nonce);
    return detail::seal_with_nonce(key_, nonce, plaintext);
}

Bytes Crypto::decrypt(std::span<const std::uint8_t> blob) const {
    if (blob.size() < 24) {
        throw base::Error(fmt::format("ciphertext too short: {} bytes", blob.size()));
    }
    // The sizes are unsigned, so 30 - 40 would wrap to a huge allocation. A blob of exactly 40
    // bytes is an empty plaintext.
    Bytes plain(blob.size() >= 40 ? blob.size() - 40 : 0);
    unsigned long long written = 0;
    // Blobs of 24 to 39 bytes hold a nonce but no whole tag; they fail here before libsodium is
    // called, with the same error as a wrong tag. No associated data is passed, so a blob sealed
    // with some does not open here.
    if (blob.size() < 40 || crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, blob.data() + 24,
                                                                       blob.size() - 24, nullptr, 0, blob.data(),
                                                                       key_.data()) != 0) {
        throw base::Error("AEAD decryption failed: aead::Error");
    }
    return plain;
}

std::string sha256_hex(std::string_view bytes) {
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string out;
    for (const auto byte : digest) {
        // Two digits with a leading zero, so byte 10 becomes "0a" and the length stays fixed.
        out += fmt::format("{:02x}", byte);
    }
    return out;
}

std::string generate_token() {
    return base64url(sys::random::bytes(32));
}

bool verify_pkce_s256(std::string_view verifier, std::string_view challenge) {
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    const std::string expected = base64url(digest);
    // The expected text has 43 characters, so a challenge with "=" padding is refused here, and
    // the loop below cannot run past its end.
    if (expected.size() != challenge.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Collects differing bits over the full length instead of stopping at the first mismatch,
        // so the time taken does not tell where the texts part.
        difference |= static_cast<unsigned char>(expected[i] ^ challenge[i]);
    }
    return difference == 0;
}

std::string base64url(std::span<const std::uint8_t> bytes) {
    return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

bool decode_base64url(std::string_view text, Bytes& out) {
    return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING, out);
}

std::string base64(std::span<const std::uint8_t> bytes) {
    return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}

bool decode_base64(std::string_view text, Bytes& out) {
    return decode(text, sodium_base64_VARIANT_ORIGINAL, out);
}

}  // namespace dorvane::crypto
