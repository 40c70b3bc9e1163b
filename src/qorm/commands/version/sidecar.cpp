// The digest file published beside each download.

#include "base/text.hpp"
#include "qorm/commands/version/version.hpp"

namespace qorm::commands::version::update {
namespace {

// A digest is written in lower-case hex.
bool is_lower_hex(char c) { return base::text::is_hex_digit(c) && !(c >= 'A' && c <= 'F'); }

// The first run of non-white-space characters.
std::string_view first_token(std::string_view text) {
    std::size_t at = 0;
    std::size_t start = std::string_view::npos;
    while (at < text.size()) {
        // Steps by whole code points, so white space beyond ASCII also ends a token. An invalid
        // sequence counts as part of the token, not as blank.
        const auto step = base::text::decode_utf8_at(text, at);
        const bool blank = step.valid && base::text::is_white_space(step.code_point);
        if (start == std::string_view::npos) {
            if (!blank) start = at;
        } else if (blank) {
            return text.substr(start, at - start);
        }
        at += step.length;
    }
    // Reached when the token runs to the end of the text, or when there was none.
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

}  // namespace

std::optional<std::string> first_hex_64(std::string_view text) {
    // Lowercasing first lets upper-case digests through and gives callers one spelling to compare.
    const std::string token = base::text::ascii_lower(first_token(text));
    // SHA-256 has 32 bytes, two hex digits each.
    if (token.size() != 64) return std::nullopt;
    for (const char c : token) {
        if (!is_lower_hex(c)) return std::nullopt;
    }
    return token;
}

std::optional<std::string> parse_sha256_sidecar(std::string_view text) {
    // Covers lines like "SHA256 (file) = <digest>". If no digest follows the last "=", the line
    // scan below still gets its turn.
    if (const auto eq = text.rfind('='); eq != std::string_view::npos) {
        if (auto digest = first_hex_64(base::text::trim(text.substr(eq + 1)))) return digest;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Only the line's first token counts, so "<digest>  file" matches and "file <digest>" does
        // not.
        if (auto digest = first_hex_64(base::text::trim(line))) return digest;
    }
    return std::nullopt;
}

}  // namespace qorm::commands::version::update
