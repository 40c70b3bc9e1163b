/*
 * Decodes, checks, trims, escapes, cuts and lower-cases text held as UTF-8 bytes. The functions
 * that need whole characters step through the input with decode_one, which reports a length of at
 * least one byte even for malformed input, so their loops always move on. The escaping functions
 * work on bytes and look at two at a time only to find the control characters U+0080 to U+009F.
 * Functions that return a string_view point into the caller's text, which must outlive the result.
 */
#include "base/text.hpp"

#include "base/error.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace base::text {

namespace {

// Decodes one sequence at `at`. On failure, `length` is the maximal subpart:
// the longest prefix that could still have begun a well-formed sequence
// (at least one byte), so each such subpart becomes one U+FFFD.
Utf8Step decode_one(std::string_view s, std::size_t at) {
    // There is no bounds check here, so `at` must be below s.size(); later bytes are checked in
    // the loop.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    // The number of continuation bytes that must follow the lead byte.
    std::size_t need = 0;
    char32_t cp = 0;
    // Bounds for the second byte, narrowed below for four lead bytes. After E0 and F0 they shut
    // out overlong forms, after ED the surrogates U+D800 to U+DFFF, and after F4 anything above
    // U+10FFFF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        // A stray continuation byte, C0 or C1 (which could only begin overlong forms), or F5 and
        // above.
        return {0xFFFD, 1, false};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (at + i >= s.size()) {
            return {0xFFFD, i, false};
        }
        const unsigned char b = byte(at + i);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        // The offending byte is not part of the reported length, so decoding resumes on it: E2 82
        // 41 gives one failure of length 2, then the letter A.
        if (b < min || b > max) {
            return {0xFFFD, i, false};
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, the euro
        // sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}


// U+200B and U+FEFF are not in the list, so trim leaves them in place.
constexpr std::array<char32_t, 25> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

}  // namespace

// Expects a code point that UTF-8 can carry; the bytes made from a surrogate would be refused by
// decode_one. Example: U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

Utf8Step decode_utf8_at(std::string_view bytes, std::size_t at) {
    return decode_one(bytes, at);
}

// A malformed subpart counts as one character, so the result equals the count for the text that
// from_utf8_lossy would return.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        i += decode_utf8_at(text, i).length;
    }
    return count;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Step d = decode_one(bytes, at);
        if (!d.valid) {
            return false;
        }
        at += d.length;
    }
    return true;
}

void require_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Step d = decode_one(bytes, at);
        if (!d.valid) {
            // The offset is zero-based and names the start of the malformed sequence, not the byte
            // inside it that broke it.
            throw base::Error(fmt::format("invalid UTF-8 at byte {}", at));
        }
        at += d.length;
    }
}

std::string from_utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first estimate: one stray byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Step d = decode_one(bytes, at);
        if (d.valid) {
            out.append(bytes.substr(at, d.length));
        } else {
            append_utf8(out, 0xFFFD);
        }
        at += d.length;
    }
    return out;
}

std::string from_utf8_lossy(std::span<const std::uint8_t> bytes) {
    return from_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool is_white_space(char32_t code_point) {
    for (const char32_t ws : kWhiteSpace) {
        if (ws == code_point) {
            return true;
        }
    }
    return false;
}

// Malformed bytes count as content and stop the trimming. For "  a b " begin is 2 and end moves to
// 3 and then 5, which leaves "a b"; a text of spaces alone leaves both at its size and gives an
// empty view.
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Step d = decode_one(text, begin);
        if (!d.valid || !is_white_space(d.code_point)) {
            break;
        }
        begin += d.length;
    }
    // Walk forward remembering where the last non-space sequence ended, so
    // multi-byte spaces at the end are found without decoding backwards.
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        const Utf8Step d = decode_one(text, at);
        at += d.length;
        if (!d.valid || !is_white_space(d.code_point)) {
            end = at;
        }
    }
    return text.substr(begin, end - begin);
}

// `bytes` is a set of single bytes, not a sequence, so a multi-byte character in it would match by
// its separate bytes.
std::string_view trim_bytes(std::string_view text, std::string_view bytes) {
    const auto first = text.find_first_not_of(bytes);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(bytes) - first + 1);
}

std::string_view trim_ows(std::string_view text) { return trim_bytes(text, " \t"); }

bool is_hex_digit(char32_t c) { return hex_value(c) >= 0; }

// Failure is -1 because 0 is the value of a real digit; is_hex_digit relies on that.
int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<int>(c - 'a') + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<int>(c - 'A') + 10;
    }
    return -1;
}

bool has_line_break_or_nul(std::string_view text) {
    // The explicit length keeps the NUL in the set; built from the bare literal, the view would
    // end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

namespace {
enum class Encoding { uri_component, form };

std::string encode_bytes(std::string_view text, Encoding encoding) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool alnum = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
        // The two encodings differ in "~", kept only by uri_component, and "*", kept only by form.
        // A literal plus is in neither set and becomes %2B, so in form output "+" can only mean a
        // space.
        const bool kept = encoding == Encoding::uri_component ? b == '-' || b == '.' || b == '_' || b == '~'
                                                              : b == '*' || b == '-' || b == '.' || b == '_';
        if (alnum || kept) {
            out += c;
        } else if (encoding == Encoding::form && b == ' ') {
            out += '+';
        } else {
            // Works on bytes, so a character outside ASCII gives one escape for each of its bytes:
            // U+00E9 becomes %C3%A9.
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}
}  // namespace

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    // A larger unit is used only when it divides exactly: 2048 gives "2 KiB" and 1536 gives "1536
    // bytes". Zero divides by everything, hence the test that keeps it as "0 bytes".
    if (bytes != 0 && bytes % (kib * kib) == 0) return fmt::format("{} MiB", bytes / (kib * kib));
    if (bytes != 0 && bytes % kib == 0) return fmt::format("{} KiB", bytes / kib);
    return fmt::format("{} bytes", bytes);
}

std::string percent_encode(std::string_view text) {
    return encode_bytes(text, Encoding::uri_component);
}

std::string form_urlencode(std::string_view text) {
    return encode_bytes(text, Encoding::form);
}

void append_escaped(std::string& out, std::string_view text, Escapes escapes) {
    const bool json = escapes == Escapes::json;
    // Runs of bytes that need no escape are copied whole.
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // In well-formed UTF-8 C2 is only ever a lead byte, so two bytes are enough to recognise
        // U+0080 to U+009F. JSON output leaves these and DEL as they are.
        const bool c1 = !json && byte == 0xC2 && at + 1 < text.size() &&
                        static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[at + 1]) < 0xA0;
        if (byte >= 0x20 && byte != '"' && byte != '\\' && (json || byte != 0x7F) && !c1) continue;
        // Everything from `run` up to here is still uncopied and goes out before the escape, which
        // keeps the order.
        out.append(text.substr(run, at - run));
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b':
        case '\f':
            if (json) {
                out += byte == '\b' ? "\\b" : "\\f";
                break;
            }
            [[fallthrough]];
        default:
            if (json) {
                fmt::format_to(std::back_inserter(out), "\\u{:04x}", byte);
            } else if (byte == 0) {
                out += "\\0";
            } else {
                // A C1 control is its second byte's code point.
                const unsigned point = c1 ? static_cast<unsigned char>(text[++at]) : byte;
                fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", point);
            }
        }
        run = at + 1;
    }
    out.append(text.substr(run));
}

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    append_escaped(out, text, Escapes::debug);
    out += '"';
    return out;
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text.size();
    }
    const auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
    // text[max_bytes] exists because the text is longer than that. At most three steps back are
    // needed, since a sequence has no more than three continuation bytes. Example: for 61 E2 82 AC
    // and a limit of 2, start moves to 1, the sequence there ends at 4, past the limit, and the
    // result is 1.
    std::size_t start = max_bytes;
    while (start > 0 && max_bytes - start < 3 && continuation(start)) {
        --start;
    }
    // `start` begins the sequence the cut falls in, unless the bytes before
    // the cut were stray continuation bytes.
    return start + decode_one(text, start).length > max_bytes ? start : max_bytes;
}

std::string cut_mark(std::size_t left_out) {
    return fmt::format("\u2026[+{} bytes]", left_out);
}

std::string cut_to(std::string_view text, std::size_t max_bytes) {
    const std::size_t kept = utf8_prefix_length(text, max_bytes);
    if (kept == text.size()) {
        return std::string(text);
    }
    // The mark comes on top of max_bytes, so the result can be longer than the limit. In the
    // example of utf8_prefix_length, one byte is kept and the mark says +3 bytes.
    return std::string(text.substr(0, kept)) + cut_mark(text.size() - kept);
}

std::string visible_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // Tab and newline stay as they are, while a carriage return becomes \x0d.
        if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else if (byte == 0xc2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[at + 1]) <= 0x9f) {
            // U+0080..U+009F are encoded as C2 80..C2 9F.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[++at]));
        } else {
            out += text[at];
        }
    }
    return out;
}

namespace {

char lower(char c) {
    // Bytes of 0x80 and above are never changed, so UTF-8 sequences stay whole and the length
    // stays the same.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = lower(c);
    }
    return out;
}

std::string unicode_lower(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the process's default locale; Turkish rules,
    // for one, lower "I" to a dotless i. The byte length may change, so offsets into the input do
    // not carry over.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    // Besides being a quick answer, this keeps b[i] within bounds below.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace base::text
