#pragma once
// Semantic Versioning 2.0.0 versions: strict parsing, the canonical text and
// a total order.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    /// The dot-separated identifiers after "-"; empty for a release.
    std::vector<std::string> pre;
    /// The dot-separated identifiers after "+".
    std::vector<std::string> build;

    /// MAJOR.MINOR.PATCH, then "-" and the pre-release, then "+" and the build metadata.
    std::string to_string() const;

    /// Precedence as SemVer defines it (numbers, then a pre-release below the
    /// release, identifiers left to right). SemVer leaves versions that differ
    /// only in build metadata unordered; so that "greatest" is well defined we
    /// put no build metadata first, then compare the identifiers as
    /// pre-release identifiers are compared, and numeric identifiers of equal
    /// value ("1" and "01") by their length.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

/// The whole text as one version: no leading "v", no white space, numbers
/// without leading zeros (also in the pre-release), identifiers of
/// [0-9A-Za-z-] only. None when it is not one.
std::optional<Version> parse(std::string_view text);

}  // namespace base::semver
