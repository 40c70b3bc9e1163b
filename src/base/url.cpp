/*
 * Turns a URL string into a Url with a state machine in the style of the URL Standard, for
 * absolute URLs only, and writes a Url back as text or as an origin. parse() and parse_or_throw()
 * clean and decode the input, then Parser feeds it to step() one code point at a time; step()
 * collects pieces in a buffer and fills the Url. Hosts go through parse_host(), which picks IPv6,
 * opaque, IPv4 or domain handling. Errors come back as Failure values, which parse() drops and
 * parse_or_throw() turns into exception text. written_host_fits_dns() stands apart and measures
 * the raw text without parsing it.
 */
#include "base/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <memory>

#include <fmt/format.h>

#include "base/text.hpp"

namespace base::url {
namespace {

// Why a parse stopped. The value travels up through Result and step(); describe() gives the text
// that parse_or_throw() puts in its ParseError.
enum class Failure {
    relative_without_base,
    empty_host,
    invalid_port,
    invalid_ipv4,
    invalid_ipv6,
    invalid_domain_character,
    invalid_idna,
};

const char* describe(Failure failure) {
    switch (failure) {
    case Failure::relative_without_base: return "relative URL without a base";
    case Failure::empty_host: return "empty host";
    case Failure::invalid_port: return "invalid port number";
    case Failure::invalid_ipv4: return "invalid IPv4 address";
    case Failure::invalid_ipv6: return "invalid IPv6 address";
    case Failure::invalid_domain_character: return "invalid domain character";
    case Failure::invalid_idna: return "invalid international domain name";
    }
    // Reached only for a value outside the enumerators; every named one returns above.
    return "invalid URL";
}

template <class T>
using Result = std::expected<T, Failure>;

// Stands for the end of input. It lies above U+10FFFF, so decoded text cannot contain it, and it
// fails the alpha, digit and hex tests, which lets scanning loops stop at the end without a bounds
// check.
constexpr char32_t eof = 0xFFFFFFFF;

// ---- code points -------------------------------------------------------

std::u32string decode_utf8(std::string_view bytes) {
    // The input is made valid first, so every sequence below is well formed.
    const std::string valid = base::text::from_utf8_lossy(bytes);
    // The lead byte gives the number of continuation bytes, and each of those adds six bits. For
    // E2 82 AC the lead leaves 2, then (2 << 6) | 2 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
    std::u32string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[i]);
        int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
        for (int k = 1; k <= extra; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// Picks the length by range: one byte below 0x80, two below 0x800, three below 0x10000, else four.
// The caller must pass a scalar value, as nothing is checked here.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    for (char32_t cp : text) {
        append_utf8(out, cp);
    }
    return out;
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

using base::text::hex_value;
using base::text::is_hex_digit;

// ---- percent-encoding ----------------------------------------------------

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Says whether `c` must be percent-encoded in the given part of a URL. Controls and everything
// above 0x7E are in every set. "%" is in none of them, so escapes already present in the input are
// kept and not encoded twice.
bool in_set(EncodeSet set, char32_t c) {
    if (c < 0x20 || c > 0x7E) return true;
    const auto in = [c](std::u32string_view extra) { return extra.find(c) != std::u32string_view::npos; };
    switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return in(U" \"<>`");
    case EncodeSet::query: return in(U" \"#<>");
    case EncodeSet::special_query: return in(U" \"#<>'");
    case EncodeSet::path: return in(U" \"#<>?`{}");
    case EncodeSet::userinfo: return in(U" \"#<>?`{}/:;=@[\\]^|");
    }
    return true;
}

// Encodes by UTF-8 byte, not by code point: U+00E9 becomes "%C3%A9". The narrowing cast is sound
// because in_set() is true for anything outside 0x20 to 0x7E.
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
    if (!in_set(set, c)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    std::string bytes;
    append_utf8(bytes, c);
    for (unsigned char b : bytes) {
        out += fmt::format("%{:02X}", b);
    }
}

// ---- hosts -----------------------------------------------------------------

bool is_forbidden_host(char32_t c) {
    // The length is given explicitly because the list begins with NUL, which would otherwise end
    // the literal and leave it empty.
    return std::u32string_view(U"\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::u32string_view::npos;
}

// Stricter than the opaque host rule: by the time this runs the domain has been percent-decoded,
// so a "%" still there is no longer an escape.
bool is_forbidden_domain(char32_t c) {
    return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
    // Compress the first longest run of two or more zero pieces.
    int best_start = -1;
    // Starting at 1 with a strict comparison below means a single zero piece is never compressed,
    // and of two equal runs the first wins.
    int best_len = 1;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && pieces[i] == 0) continue;
        ignore0 = false;
        // A run at the start needs both colons; later on, the piece before has already written
        // one. 1:0:0:2:0:0:0:3 has its longest run at index 4 and gives "[1:0:0:2::3]".
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        out += fmt::format("{:x}", pieces[i]);
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// Parses the text between the brackets and returns the canonical form, brackets included.
// `piece_index` is the next piece to fill and `compress` the index just after the "::", or -1
// while none was seen.
Result<std::string> parse_ipv6(std::u32string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : eof; };
    if (at(p) == ':') {
        // An address may begin with "::" but not with a single colon.
        if (at(p + 1) != ':') return std::unexpected(Failure::invalid_ipv6);
        p += 2;
        // The "::" takes up one piece itself, so it stands for at least one zero piece.
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != eof) {
        if (piece_index == 8) return std::unexpected(Failure::invalid_ipv6);
        if (at(p) == ':') {
            // A second "::" would make the number of zero pieces ambiguous.
            if (compress != -1) return std::unexpected(Failure::invalid_ipv6);
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && is_hex_digit(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::unexpected(Failure::invalid_ipv6);
            // The digits just read as hex were the first decimal number of an IPv4 tail, so go
            // back and read them again as decimal.
            p -= static_cast<std::size_t>(length);
            // The IPv4 tail fills two pieces, so it has to begin at index 6 or earlier.
            if (piece_index > 6) return std::unexpected(Failure::invalid_ipv6);
            int numbers_seen = 0;
            while (at(p) != eof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    // Numbers after the first need a dot before them, and nothing may follow the
                    // fourth.
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::unexpected(Failure::invalid_ipv6);
                    }
                }
                if (!is_ascii_digit(at(p))) return std::unexpected(Failure::invalid_ipv6);
                while (is_ascii_digit(at(p))) {
                    const int number = static_cast<int>(at(p) - '0');
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        // A leading zero is refused: "0" is fine, "01" is not.
                        return std::unexpected(Failure::invalid_ipv6);
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::unexpected(Failure::invalid_ipv6);
                    ++p;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::unexpected(Failure::invalid_ipv6);
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end has no piece after it. For "1::" the second colon is still
            // ahead here, so that passes and is handled on the next round.
            if (at(p) == eof) return std::unexpected(Failure::invalid_ipv6);
        } else if (at(p) != eof) {
            return std::unexpected(Failure::invalid_ipv6);
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap.
        // For "1::2:3", `compress` is 2 and `piece_index` 4, so two swaps take indexes 3 and 2 to
        // 7 and 6, giving 1:0:0:0:0:0:2:3.
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // Without "::" all eight pieces must be written out.
        return std::unexpected(Failure::invalid_ipv6);
    }
    return serialize_ipv6(address);
}

// One dot-separated part of an IPv4 address: decimal, octal with a leading 0,
// or hexadecimal with 0x. Values past 2^32 are clamped, which fails later.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part is no number, so "1..2" fails as an address. A bare "0x", in contrast, has its
    // prefix removed and reads as 0.
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (radix == 16 && is_hex_digit(static_cast<unsigned char>(c))) {
            digit = static_cast<unsigned>(hex_value(static_cast<unsigned char>(c)));
        } else {
            return std::nullopt;
        }
        // Catches 8 and 9 in a part that a leading zero made octal, such as "09".
        if (digit >= radix) return std::nullopt;
        // The cap keeps the product far from 64-bit overflow however many digits follow, and 2^40
        // is still above every limit parse_ipv4() checks.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

// Always returns at least one part, and empty parts are kept: "a." gives "a" and "", and the empty
// text gives one empty part. Callers rely on this when they use back(). The views point into
// `text`.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a domain has to be an IPv4 address, looking only at the last label and ignoring
// one trailing dot.
bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected(Failure::invalid_ipv4);
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) return std::unexpected(Failure::invalid_ipv4);
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::unexpected(Failure::invalid_ipv4);
    }
    const std::size_t count = numbers.size();
    // With `count` parts the last has 5 - count bytes: up to 2^32 - 1 when alone, up to 255 as the
    // fourth. Clamped values fail here as well.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - count)))) return std::unexpected(Failure::invalid_ipv4);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < count; ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                       address & 0xFF);
}

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* uts46() {
    // Nontransitional processing with the Bidi and ContextJ checks; STD3
    // rules off. One instance serves every thread.
    static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        // A failed open is remembered as null and not tried again; domain_to_ascii() then refuses
        // the names that need ICU, while plain ASCII names still work.
        return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? idna : nullptr);
    }();
    return instance.get();
}

// Gives the lower-case ASCII form of a domain. Only names with non-ASCII bytes or a label starting
// with "xn--" go to ICU. The caller still has to check for forbidden characters.
Result<std::string> domain_to_ascii(std::string_view domain) {
    const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    bool has_ace = false;
    for (std::string_view label : split_dots(domain)) {
        if (label.size() >= 4 && base::text::equals_ignore_ascii_case(label.substr(0, 4), "xn--")) has_ace = true;
    }
    // Plain ASCII labels need only lower-casing. A label with "xn--" has to take the long way, so
    // that its Punycode is checked.
    if (ascii && !has_ace) {
        return base::text::ascii_lower(domain);
    }
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::unexpected(Failure::invalid_idna);
    // CheckHyphens and VerifyDnsLength are off in the URL Standard.
    constexpr std::uint32_t tolerated = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    std::string out(domain.size() * 4 + 64, '\0');
    // If the first guess at the size is too small, ICU reports the length it needs, and the second
    // round runs with that much space.
    for (int round = 0; round < 2; ++round) {
        // Must be reset in each round, since ICU functions return at once when handed a status
        // that already holds a failure.
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                      out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~tolerated) != 0) return std::unexpected(Failure::invalid_idna);
        out.resize(static_cast<std::size_t>(length));
        // Mapping can remove every character, for instance in a name made only of soft hyphens; an
        // empty domain is not a host.
        if (out.empty()) return std::unexpected(Failure::invalid_idna);
        return out;
    }
    return std::unexpected(Failure::invalid_idna);
}

// The host of a non-special scheme is neither percent-decoded nor lower-cased. "%" is not
// forbidden here, so written escapes stay as they are.
Result<Host> parse_opaque_host(std::u32string_view input) {
    std::string out;
    for (char32_t c : input) {
        if (is_forbidden_host(c)) return std::unexpected(Failure::invalid_domain_character);
        append_encoded(out, c, EncodeSet::c0_control);
    }
    return Host{HostKind::opaque, std::move(out)};
}

// `input` is the host without user info or port. `special` selects domain and IPv4 handling, while
// bracketed IPv6 is accepted for every scheme.
Result<Host> parse_host(std::u32string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        // This also rejects a lone "[", so the substr() below always has two brackets to remove.
        if (input.back() != ']') return std::unexpected(Failure::invalid_ipv6);
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected(address.error());
        return Host{HostKind::ipv6, std::move(*address)};
    }
    if (!special) {
        if (input.empty()) return Host{HostKind::empty, {}};
        return parse_opaque_host(input);
    }
    // Decoding comes before the IDNA step, and the forbidden check after both, because either can
    // produce a delimiter: "a%2Fb" decodes to "a/b" and is then refused.
    const std::string domain = base::text::from_utf8_lossy(percent_decode(to_utf8(input)));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::unexpected(ascii.error());
    for (char c : *ascii) {
        if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::unexpected(Failure::invalid_domain_character);
    }
    if (ends_in_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address) return std::unexpected(address.error());
        return Host{HostKind::ipv4, std::move(*address)};
    }
    return Host{HostKind::domain, std::move(*ascii)};
}

// ---- the state machine ---------------------------------------------------

enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Only the colon form counts here; the path state has already rewritten "C|" as "C:" before
// storing it.
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool is_single_dot(std::string_view s) { return s == "." || base::text::equals_ignore_ascii_case(s, "%2e"); }

// An escaped dot counts as a dot, in either case and in any mix, so "%2E." also goes up one level.
bool is_double_dot(std::string_view s) {
    const std::string lower = base::text::ascii_lower(s);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Trims C0 controls and spaces at both ends, then drops tabs and line breaks anywhere, so
// "ht\ntp:" reads as "http:". Done once up front, so no state has to deal with them.
std::u32string preprocess(std::string_view input) {
    std::u32string text = decode_utf8(input);
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && text[start] <= 0x20) ++start;
    while (end > start && text[end - 1] <= 0x20) --end;
    std::u32string out;
    for (std::size_t i = start; i < end; ++i) {
        if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out.push_back(text[i]);
    }
    return out;
}

// Holds one parse from start to end. run() may be called only once per object: it moves `url_` out
// and leaves `state_` and `p_` where they ended.
class Parser {
public:
    explicit Parser(std::string_view input) : in_(preprocess(input)) {}

    Result<Url> run() {
        const auto size = static_cast<std::ptrdiff_t>(in_.size());
        // The end of input is also a step, with `c` as eof, so that states can flush their buffer.
        // A step that moves `p_` back at the end keeps the loop going, and the next state then
        // sees eof too.
        for (p_ = 0;; ++p_) {
            const char32_t c = p_ < size ? in_[static_cast<std::size_t>(p_)] : eof;
            if (auto failed = step(c)) return std::unexpected(*failed);
            if (p_ >= size) break;
        }
        return std::move(url_);
    }

private:
    std::u32string in_;
    // Index of the code point being read. run() adds one after each step, so --p_ in a state makes
    // the next state read the same code point again, and ++p_ skips one.
    std::ptrdiff_t p_ = 0;
    State state_ = State::scheme_start;
    Url url_;
    // The piece being collected. It holds code points as read, except in the path state, where
    // they are already percent-encoded. It must be empty on a change of state, apart from the
    // drive letter passed from file_host to path.
    std::u32string buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;

    char32_t at(std::ptrdiff_t i) const {
        return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size()) ? in_[static_cast<std::size_t>(i)] : eof;
    }

    bool special() const { return is_special_scheme(url_.scheme); }

    // "/", and "\" for special schemes, end a path segment or the authority.
    bool is_slash(char32_t c) const { return c == '/' || (special() && c == '\\'); }

    void shorten_path() {
        auto& path = url_.path_segments;
        if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }

    // Handles one code point in the current state and returns a Failure to stop the parse, or
    // nullopt to go on.
    std::optional<Failure> step(char32_t c) {
        switch (state_) {
        case State::scheme_start:
            if (is_ascii_alpha(c)) {
                buffer_.push_back(ascii_lower(c));
                state_ = State::scheme;
                return std::nullopt;
            }
            return Failure::relative_without_base;

        case State::scheme:
            if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer_.push_back(ascii_lower(c));
                return std::nullopt;
            }
            if (c != ':') return Failure::relative_without_base;
            url_.scheme = to_utf8(buffer_);
            buffer_.clear();
            if (url_.scheme == "file") {
                state_ = State::file;
            } else if (special()) {
                state_ = State::special_authority_slashes;
            } else if (at(p_ + 1) == '/') {
                state_ = State::path_or_authority;
                ++p_;
            } else {
                // With no slash after the colon the rest is one unstructured path, as in
                // "mailto:a". A set opaque_path is what tells this form apart from a list of
                // segments.
                url_.opaque_path.emplace();
                state_ = State::opaque_path;
            }
            return std::nullopt;

        case State::special_authority_slashes:
            state_ = State::special_authority_ignore_slashes;
            if (c == '/' && at(p_ + 1) == '/') {
                ++p_;
            } else {
                --p_;
            }
            return std::nullopt;

        case State::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state_ = State::authority;
                --p_;
            }
            return std::nullopt;

        case State::path_or_authority:
            if (c == '/') {
                state_ = State::authority;
            } else {
                state_ = State::path;
                --p_;
            }
            return std::nullopt;

        case State::authority:
            if (c == '@') {
                // An earlier "@" turns out to belong to the user info, so it is put back in
                // escaped form: "a@b@h" gives the user name "a%40b" and the host "h".
                if (at_sign_seen_) buffer_.insert(0, U"%40");
                at_sign_seen_ = true;
                for (char32_t b : buffer_) {
                    // Only the first colon separates the name from the password; later ones are
                    // encoded. "u:p:q@" gives "u" and "p%3Aq".
                    if (b == ':' && !password_token_seen_) {
                        password_token_seen_ = true;
                        continue;
                    }
                    append_encoded(password_token_seen_ ? url_.password : url_.username, b, EncodeSet::userinfo);
                }
                buffer_.clear();
            } else if (c == eof || is_slash(c) || c == '?' || c == '#') {
                if (at_sign_seen_ && buffer_.empty()) return Failure::empty_host;
                p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                buffer_.clear();
                state_ = State::host;
            } else {
                buffer_.push_back(c);
            }
            return std::nullopt;

        case State::host:
            if (c == ':' && !inside_brackets_) {
                if (buffer_.empty()) return Failure::empty_host;
                auto host = parse_host(buffer_, special());
                if (!host) return host.error();
                url_.host = std::move(*host);
                buffer_.clear();
                state_ = State::port;
            } else if (c == eof || is_slash(c) || c == '?' || c == '#') {
                --p_;
                if (special() && buffer_.empty()) return Failure::empty_host;
                auto host = parse_host(buffer_, special());
                if (!host) return host.error();
                url_.host = std::move(*host);
                buffer_.clear();
                state_ = State::path_start;
            } else {
                // While inside brackets a colon belongs to the IPv6 address and does not start the
                // port.
                if (c == '[') inside_brackets_ = true;
                if (c == ']') inside_brackets_ = false;
                buffer_.push_back(c);
            }
            return std::nullopt;

        case State::port:
            if (is_ascii_digit(c)) {
                buffer_.push_back(c);
                return std::nullopt;
            }
            if (c == eof || is_slash(c) || c == '?' || c == '#') {
                if (!buffer_.empty()) {
                    std::uint32_t port = 0;
                    for (char32_t d : buffer_) {
                        port = port * 10 + (d - '0');
                        // Checked after each digit, so `port` cannot overflow. Leading zeros are
                        // harmless: "00080" is 80.
                        if (port > 65535) return Failure::invalid_port;
                    }
                    if (default_port(url_.scheme) == port) {
                        url_.port.reset();
                    } else {
                        url_.port = static_cast<std::uint16_t>(port);
                    }
                    buffer_.clear();
                }
                state_ = State::path_start;
                --p_;
                return std::nullopt;
            }
            return Failure::invalid_port;

        case State::file:
            url_.host = Host{HostKind::empty, {}};
            if (c == '/' || c == '\\') {
                state_ = State::file_slash;
            } else {
                state_ = State::path;
                --p_;
            }
            return std::nullopt;

        case State::file_slash:
            if (c == '/' || c == '\\') {
                state_ = State::file_host;
            } else {
                state_ = State::path;
                --p_;
            }
            return std::nullopt;

        case State::file_host:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p_;
                if (is_windows_drive_letter(buffer_)) {
                    // "file://C:/x": the drive letter starts the path, kept in the buffer.
                    state_ = State::path;
                } else if (buffer_.empty()) {
                    url_.host = Host{HostKind::empty, {}};
                    state_ = State::path_start;
                } else {
                    auto host = parse_host(buffer_, true);
                    if (!host) return host.error();
                    // The domain is already in lower case here, so "LOCALHOST" is matched too and
                    // becomes the empty host.
                    if (host->text == "localhost") host = Host{HostKind::empty, {}};
                    url_.host = std::move(*host);
                    buffer_.clear();
                    state_ = State::path_start;
                }
            } else {
                buffer_.push_back(c);
            }
            return std::nullopt;

        case State::path_start:
            if (special()) {
                state_ = State::path;
                if (c != '/' && c != '\\') --p_;
            } else if (c == '?') {
                url_.query.emplace();
                state_ = State::query;
            } else if (c == '#') {
                url_.fragment.emplace();
                state_ = State::fragment;
            } else if (c != eof) {
                state_ = State::path;
                if (c != '/') --p_;
            }
            return std::nullopt;

        case State::path:
            if (c == eof || is_slash(c) || c == '?' || c == '#') {
                const std::string segment = to_utf8(buffer_);
                if (is_double_dot(segment)) {
                    shorten_path();
                    // A dot segment at the very end leaves an empty segment, which keeps the
                    // closing slash: "/a/b/.." becomes "/a/" and not "/a". When a slash follows,
                    // the next segment supplies it.
                    if (!is_slash(c)) url_.path_segments.emplace_back();
                } else if (is_single_dot(segment)) {
                    if (!is_slash(c)) url_.path_segments.emplace_back();
                } else {
                    std::string kept = segment;
                    // Only the first segment of a file path can be a drive letter, and "C|" is
                    // stored as "C:".
                    if (url_.scheme == "file" && url_.path_segments.empty() && is_windows_drive_letter(buffer_)) {
                        kept[1] = ':';
                    }
                    url_.path_segments.push_back(std::move(kept));
                }
                buffer_.clear();
                if (c == '?') {
                    url_.query.emplace();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment.emplace();
                    state_ = State::fragment;
                }
            } else {
                // The buffer holds the segment already percent-encoded.
                std::string encoded;
                append_encoded(encoded, c, EncodeSet::path);
                buffer_ += decode_utf8(encoded);
            }
            return std::nullopt;

        case State::opaque_path:
            if (c == '?') {
                // The query is set as soon as "?" is seen, so an empty query differs from none and
                // href() writes the "?" back.
                url_.query.emplace();
                state_ = State::query;
            } else if (c == '#') {
                url_.fragment.emplace();
                state_ = State::fragment;
            } else if (c != eof) {
                append_encoded(*url_.opaque_path, c, EncodeSet::c0_control);
            }
            return std::nullopt;

        case State::query:
            if (c == '#' || c == eof) {
                // Special schemes also encode the single quote in a query.
                const EncodeSet set = special() ? EncodeSet::special_query : EncodeSet::query;
                for (char32_t b : buffer_) append_encoded(*url_.query, b, set);
                buffer_.clear();
                if (c == '#') {
                    url_.fragment.emplace();
                    state_ = State::fragment;
                }
            } else {
                buffer_.push_back(c);
            }
            return std::nullopt;

        case State::fragment:
            if (c != eof) append_encoded(*url_.fragment, c, EncodeSet::fragment);
            return std::nullopt;
        }
        return std::nullopt;
    }
};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// Each segment gets a slash in front, so one empty segment gives "/" and no segments give the
// empty text.
std::string Url::pathname() const {
    if (opaque_path) return *opaque_path;
    std::string out;
    for (const std::string& segment : path_segments) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::host_and_port() const {
    if (!host) return {};
    return port ? fmt::format("{}:{}", host->text, *port) : host->text;
}

// Puts the parts back together as stored, already encoded. A password without a user name is
// written as ":p@".
std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += host_and_port();
    } else if (!opaque_path && path_segments.size() > 1 && path_segments[0].empty()) {
        // Keeps "sc:/.//p" from reading back as an authority.
        out += "/.";
    }
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

// A blob URL takes its origin from the URL in its path, and only when that one is http or https. A
// file URL and any scheme not listed here count as opaque.
bool Url::has_opaque_origin() const {
    if (scheme == "blob") {
        const auto inner = parse(pathname());
        return !inner || (inner->scheme != "http" && inner->scheme != "https");
    }
    return !(scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp");
}

std::string Url::origin() const {
    if (has_opaque_origin()) return "null";
    // The parse cannot fail here, since has_opaque_origin() has just parsed the same path
    // successfully.
    if (scheme == "blob") return parse(pathname())->origin();
    return fmt::format("{}://{}", scheme, host_and_port());
}

std::optional<Url> parse(std::string_view input) {
    auto result = Parser(input).run();
    if (!result) return std::nullopt;
    return std::move(*result);
}

Url parse_or_throw(std::string_view input) {
    auto result = Parser(input).run();
    if (!result) throw ParseError(describe(result.error()));
    return std::move(*result);
}

namespace {

// The host as written; the host parse() maps there is at most a few times
// longer (its escapes shrink as they are decoded, a byte of bad UTF-8 grows
// to three).
std::string_view written_host(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view rest = url.substr(colon + 1);
    rest.remove_prefix(std::min(rest.find_first_not_of("/\\\t\n\r"), rest.size()));
    std::string_view host = rest.substr(0, rest.find_first_of("/\\?#"));
    host.remove_prefix(host.rfind('@') + 1);  // none: npos + 1 is 0
    // A port has five digits at most; a longer one stays and is measured.
    const auto port = host.rfind(':');
    // Six is a colon and five digits. The digit test also keeps "[::1]" whole, because "1]" is not
    // a number, and a bare colon at the end is removed.
    if (port != std::string_view::npos && host.size() - port <= 6 &&
        host.find_first_not_of("0123456789", port + 1) == std::string_view::npos) {
        host = host.substr(0, port);
    }
    return host;
}

}  // namespace

// Checks the written host against the DNS limits of 253 bytes in all and 63 for each label,
// leaving out one trailing dot. Lengths are those of the text as written, so an escape such as
// "%41" counts as three. A text with no colon has an empty host and passes.
bool written_host_fits_dns(std::string_view url) {
    std::string_view host = written_host(url);
    if (host.ends_with('.')) host.remove_suffix(1);
    if (host.size() > 253) return false;
    for (std::size_t start = 0; start <= host.size();) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        if (dot - start > 63) return false;
        start = dot + 1;
    }
    return true;
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". A "%" without two hex digits after
// it is copied as it is. The result is raw bytes and need not be valid UTF-8.
std::string percent_decode(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && is_hex_digit(static_cast<unsigned char>(bytes[i + 1])) &&
            is_hex_digit(static_cast<unsigned char>(bytes[i + 2]))) {
            out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                            hex_value(static_cast<unsigned char>(bytes[i + 2]))));
            i += 2;
        } else {
            out.push_back(bytes[i]);
        }
    }
    return out;
}

}  // namespace base::url
