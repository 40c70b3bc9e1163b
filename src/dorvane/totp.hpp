#pragma once
// TOTP (RFC 6238 over HOTP, RFC 4226): HMAC-SHA1, six digits, 30-second
// steps from the epoch, one step of skew either side, and a replay guard.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dorvane::totp {

std::array<std::uint8_t, 20> generate_secret();
/// RFC 4648 Base32, upper case, no padding.
std::string base32_secret(std::span<const std::uint8_t> secret);
/// floor(t / 30).
std::int64_t step_at(std::int64_t unix_seconds);
std::string code_at_step(std::span<const std::uint8_t> secret, std::int64_t step);
/// The step the code was accepted for (the latest match among t-1, t, t+1
/// above `last_step`), or none.
std::optional<std::int64_t> verify_code(std::span<const std::uint8_t> secret, std::string_view code, std::int64_t now,
                                        std::optional<std::int64_t> last_step);
std::string otpauth_uri(std::string_view issuer, std::string_view email, std::span<const std::uint8_t> secret);
/// Every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string urlencode(std::string_view text);

}  // namespace dorvane::totp
