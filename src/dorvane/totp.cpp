/*
 * Makes and checks time-based one-time codes, and formats the secret for an authenticator app. A
 * Unix time becomes a 30-second step number, the step is run through HMAC-SHA1 under the secret,
 * and the digest is cut down to six decimal digits. Checking a typed code recomputes the code for
 * the neighbouring steps and compares. Nothing is remembered between calls, so the replay guard
 * works only when the caller keeps the step that a check returns and passes it to the next one.
 */
#include "dorvane/totp.hpp"

#include "base/text.hpp"
#include "sys/random.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fmt/format.h>

namespace dorvane::totp {

std::array<std::uint8_t, 20> generate_secret() {
    std::array<std::uint8_t, 20> secret{};
    sys::random::fill(secret);
    return secret;
}

std::string base32_secret(std::span<const std::uint8_t> secret) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const auto byte : secret) {
        // Older bits fall off the top of the buffer harmlessly: at most 4 are still pending here,
        // so no more than 12 are ever read.
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            out.push_back(alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    // Pads the last group with zero bits on the right. The single byte 0xFF gives 31, '7', then
    // its remaining 111 becomes 11100, 28, '4'. A 20-byte secret is 160 bits, exactly 32
    // characters, and skips this.
    if (bits > 0) {
        out.push_back(alphabet[(buffer << (5 - bits)) & 31]);
    }
    return out;
}

std::int64_t step_at(std::int64_t unix_seconds) {
    std::int64_t step = unix_seconds / 30;
    // Division truncates toward zero, so -1 / 30 is 0 and must drop to -1, while -30 divides
    // evenly and stays -1.
    if (unix_seconds % 30 != 0 && unix_seconds < 0) {
        --step;
    }
    return step;
}

std::string code_at_step(std::span<const std::uint8_t> secret, std::int64_t step) {
    std::uint8_t message[8];
    const auto counter = static_cast<std::uint64_t>(step);
    for (int i = 0; i < 8; ++i) {
        // Most significant byte first, as HOTP requires, whatever the byte order of the machine.
        message[i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    }
    std::uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), message, sizeof message, mac, &size);
    // The low four bits of the last SHA-1 byte give 0 to 15, so offset + 3 is at most 18 and stays
    // inside the 20-byte digest.
    const int offset = mac[19] & 0x0f;
    const std::uint32_t number = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                                 (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                 (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    // Leading zeros are kept, 1234 becoming "001234"; verify_code indexes six characters of this.
    return fmt::format("{:06}", number % 1'000'000);
}

std::optional<std::int64_t> verify_code(std::span<const std::uint8_t> secret, std::string_view code, std::int64_t now,
                                        std::optional<std::int64_t> last_step) {
    const std::string_view typed = base::text::trim(code);
    if (typed.size() != 6) {
        return std::nullopt;
    }
    for (const char c : typed) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    const std::int64_t t = step_at(now);
    std::optional<std::int64_t> accepted;
    // With now = 59, t is 1 and steps 0, 1 and 2 are tried; a last_step of 1 leaves only 2. The
    // loop runs upward without stopping at a match, so the latest matching step wins.
    for (std::int64_t candidate = t - 1; candidate <= t + 1; ++candidate) {
        if (last_step && candidate <= *last_step) {
            continue;
        }
        const std::string expected = code_at_step(secret, candidate);
        unsigned char difference = 0;
        for (std::size_t i = 0; i < 6; ++i) {
            // Differences are gathered over all six digits, so the time taken does not tell how
            // many leading digits were right.
            difference |= static_cast<unsigned char>(expected[i] ^ typed[i]);
        }
        if (difference == 0) {
            accepted = candidate;
        }
    }
    return accepted;
}

std::string urlencode(std::string_view text) {
    return base::text::percent_encode(text);
}

std::string otpauth_uri(std::string_view issuer, std::string_view email, std::span<const std::uint8_t> secret) {
    const std::string label = urlencode(fmt::format("{}:{}", issuer, email));
    // The digits and period given here must agree with code_at_step and step_at, or the app would
    // show codes that never match.
    return fmt::format("otpauth://totp/{}?secret={}&issuer={}&algorithm=SHA1&digits={}&period={}", label,
                       base32_secret(secret), urlencode(issuer), 6, 30);
}

}  // namespace dorvane::totp
