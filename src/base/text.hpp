#pragma once
// Text helpers with no tracker knowledge: UTF-8 checks and lossy decoding,
// the Unicode White_Space trim, percent-encoding, and the ASCII pieces of
// protocol text (HTTP's optional white space, hex digits, line breaks).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base::text {

/// One step of UTF-8 decoding.
struct Utf8Step {
    char32_t code_point;  ///< meaningful only when `valid`
    std::size_t length;   ///< bytes taken; for invalid input, the maximal invalid subpart
    bool valid;
};

/// Decodes the sequence starting at byte `at` (which must be < bytes.size()).
Utf8Step decode_utf8_at(std::string_view bytes, std::size_t at);

/// The number of Unicode scalar values, each invalid subpart counting as one.
std::size_t char_count(std::string_view text);

/// Appends the UTF-8 encoding of `code_point` (which must be a scalar value).
void append_utf8(std::string& out, char32_t code_point);

/// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// Throws base::Error "invalid UTF-8 at byte {offset}" at the first byte
/// that does not start a well-formed sequence.
void require_utf8(std::string_view bytes);

/// Decodes `bytes` as UTF-8, replacing each maximal invalid subpart with one U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);
std::string from_utf8_lossy(std::span<const std::uint8_t> bytes);

/// True for the 25 code points of the Unicode White_Space property.
bool is_white_space(char32_t code_point);

/// `text` without leading and trailing White_Space; expects valid UTF-8
/// (invalid bytes are never trimmed).
std::string_view trim(std::string_view text);

/// `text` without leading and trailing bytes of `bytes`.
std::string_view trim_bytes(std::string_view text, std::string_view bytes);

/// `text` without leading and trailing optional white space (SP and HTAB),
/// as HTTP surrounds field values and list elements with.
std::string_view trim_ows(std::string_view text);

/// True for an ASCII hex digit (0-9, a-f, A-F). Takes a byte or a code point.
bool is_hex_digit(char32_t c);
/// The value of an ASCII hex digit, or -1 for any other byte or code point.
int hex_value(char32_t c);

/// True when `text` holds CR, LF or NUL: what would end a header line early
/// or cut it short.
bool has_line_break_or_nul(std::string_view text);

/// A size as people read it: "256 MiB" for a whole number of MiB, "64 KiB"
/// of KiB, else "1000 bytes".
std::string size_text(std::uint64_t bytes);

/// Percent-encodes every byte outside the RFC 3986 unreserved set
/// (A-Z a-z 0-9 - . _ ~) as %XX with upper-case hex.
std::string percent_encode(std::string_view text);
/// The application/x-www-form-urlencoded byte serializer: A-Z a-z 0-9 * - . _
/// kept, a space as "+", every other byte as %XX with upper-case hex.
std::string form_urlencode(std::string_view text);

/// How append_escaped writes what a quoted text cannot hold as it is.
enum class Escapes {
    /// JSON's: \" \\ \b \f \n \r \t, the other C0 controls as \u00XX in
    /// lower-case hex; DEL, C1 and the rest as they are.
    json,
    /// The debug form of a text in diagnostics and log lines: \" \\ \0 \n \r
    /// \t, the other C0 controls, DEL and the C1 controls (U+0080 to U+009F)
    /// as \u{XX}, so that the text cannot drive a terminal.
    debug,
};
/// `text` with `escapes`, appended to `out`; every other byte, invalid
/// UTF-8 included, is copied as it is.
void append_escaped(std::string& out, std::string_view text, Escapes escapes);

/// `text` in double quotes, in the debug form (Escapes::debug): the form of
/// a text in error diagnostics.
std::string debug_quote(std::string_view text);

/// The length of the longest prefix of `text` at most `max_bytes` long
/// that ends between whole UTF-8 sequences.
std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes);
/// "…[+{left_out} bytes]": what follows a text cut short, with the count of
/// the bytes left out.
std::string cut_mark(std::size_t left_out);
/// `text` when at most `max_bytes` long; else its utf8_prefix_length prefix
/// followed by the cut_mark of the rest.
std::string cut_to(std::string_view text, std::size_t max_bytes);

/// `text` fit for a terminal: C0 controls other than tab and line feed, DEL
/// and the C1 controls U+0080 to U+009F become visible escapes such as
/// \x1b, so that text from elsewhere cannot drive the terminal. Everything
/// else, invalid UTF-8 included, is copied unchanged.
std::string visible_controls(std::string_view text);

/// Lower-cases ASCII letters only; other bytes are copied unchanged.
std::string ascii_lower(std::string_view text);

/// Full Unicode lower-casing, the same in every locale; invalid UTF-8 reads
/// as U+FFFD.
std::string unicode_lower(std::string_view text);

/// Byte-wise comparison that ignores ASCII case.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace base::text
