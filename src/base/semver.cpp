/*
 * Parses, prints and orders versions. For parsing, the text is cut at its separators and the
 * pieces go to number and identifiers; a malformed piece makes the whole parse fail, so no partly
 * filled version comes out. The ordering looks at the three numbers first, then the pre-release
 * and last the build metadata, the latter two through compare_identifiers.
 */
#include "base/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace base::semver {
namespace {

bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::optional<std::uint64_t> number(std::string_view text) {
    // A lone "0" passes and "01" does not. from_chars reports a number above 2^64 - 1 as an error,
    // so it is refused and not wrapped.
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        // Empty pieces are kept, and an empty text gives one: "1..2" yields "1", "" and "2", which
        // lets the callers refuse a missing part.
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

std::optional<std::vector<std::string>> identifiers(std::string_view text, bool pre_release) {
    std::vector<std::string> out;
    for (const std::string_view piece : split(text, '.')) {
        if (!is_identifier(piece)) return std::nullopt;
        // Only all-digit identifiers are held to this: "01" is refused and "01a" is allowed.
        if (pre_release && is_digits(piece) && piece.size() > 1 && piece.front() == '0') return std::nullopt;
        out.emplace_back(piece);
    }
    return out;
}

// Digits only, compared by value; a longer run of equal value (leading zeros,
// possible in build metadata) comes after.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    const auto trim_zeros = [](std::string_view s) {
        while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
        return s;
    };
    const std::string_view x = trim_zeros(a);
    const std::string_view y = trim_zeros(b);
    // With the zeros gone, more digits mean a larger value, so runs of any length compare without
    // overflow: "10" is above "9" by size. "007" and "7" tie here and are told apart by their full
    // length.
    if (x.size() != y.size()) return x.size() <=> y.size();
    if (const auto by_value = x.compare(y); by_value != 0) return by_value <=> 0;
    return a.size() <=> b.size();
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const bool a_numeric = is_digits(a[i]);
        const bool b_numeric = is_digits(b[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (a_numeric && b_numeric) {
            order = compare_numeric(a[i], b[i]);
        } else if (a_numeric != b_numeric) {
            // A numeric identifier ranks below one with a letter or hyphen, so "1" comes before
            // "alpha".
            order = a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            order = a[i].compare(b[i]) <=> 0;
        }
        if (order != 0) return order;
    }
    // All shared identifiers are equal, so the longer list is greater: alpha.1 is above alpha.
    return a.size() <=> b.size();
}

}  // namespace

std::string Version::to_string() const {
    std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    const auto join = [&out](char lead, const std::vector<std::string>& parts) {
        for (std::size_t i = 0; i < parts.size(); ++i) {
            out += i == 0 ? lead : '.';
            out += parts[i];
        }
    };
    join('-', pre);
    join('+', build);
    return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) {
        return order;
    }
    // Must come before compare_identifiers, which ranks an empty list lowest and would put 1.0.0
    // below 1.0.0-alpha.
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (const auto order = compare_identifiers(a.pre, b.pre); order != 0) return order;
    if (a.build.empty() != b.build.empty()) {
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return compare_identifiers(a.build, b.build);
}

std::optional<Version> parse(std::string_view text) {
    std::string_view build_text;
    bool has_build = false;
    // The plus is sought first because build metadata may hold hyphens: in 1.0.0+a-b the hyphen
    // must not start a pre-release. A second plus stays in build_text, where is_identifier refuses
    // it.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        build_text = text.substr(plus + 1);
        text = text.substr(0, plus);
        has_build = true;
    }
    std::string_view pre_text;
    bool has_pre = false;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        pre_text = text.substr(dash + 1);
        text = text.substr(0, dash);
        has_pre = true;
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    Version version;
    const auto major = number(core[0]);
    const auto minor = number(core[1]);
    const auto patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    // The flag decides, not an empty pre_text: "1.0.0-" has to reach identifiers and fail there on
    // its empty piece.
    if (has_pre) {
        auto pre = identifiers(pre_text, true);
        if (!pre) return std::nullopt;
        version.pre = std::move(*pre);
    }
    if (has_build) {
        auto build = identifiers(build_text, false);
        if (!build) return std::nullopt;
        version.build = std::move(*build);
    }
    return version;
}

}  // namespace base::semver
