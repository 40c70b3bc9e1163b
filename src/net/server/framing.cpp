#include "net/server/framing.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace net::server {
namespace {

constexpr std::uint16_t bad_request = 400;
constexpr std::uint16_t not_implemented = 501;

std::string_view trim_ows(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The codings of every Transfer-Encoding field in order; empty list
// elements are skipped, as a list field allows.
std::vector<std::string_view> transfer_codings(const Headers& headers) {
    std::vector<std::string_view> codings;
    for (const auto value : headers.all("Transfer-Encoding")) {
        std::size_t start = 0;
        for (;;) {
            const auto comma = value.find(',', start);
            const auto coding = trim_ows(value.substr(start, comma - start));
            if (!coding.empty()) codings.push_back(coding);
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    return codings;
}

struct AbsoluteTarget {
    std::string_view scheme;
    std::string_view authority;
    /// Path and query.
    std::string_view rest;
};

bool scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// "scheme://authority[/path][?query]", or none for any other form.
std::optional<AbsoluteTarget> absolute_target(std::string_view target) {
    const auto separator = target.find("://");
    if (separator == 0 || separator == std::string_view::npos) return std::nullopt;
    const auto scheme = target.substr(0, separator);
    const bool letter_first = (scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z');
    if (!letter_first || !std::all_of(scheme.begin(), scheme.end(), scheme_char)) return std::nullopt;
    const auto after = target.substr(separator + 3);
    const auto end = std::min(after.find_first_of("/?"), after.size());
    return AbsoluteTarget{scheme, after.substr(0, end), after.substr(end)};
}

bool served_scheme(std::string_view scheme) {
    return base::text::equals_ignore_ascii_case(scheme, "http") ||
           base::text::equals_ignore_ascii_case(scheme, "https");
}

}  // namespace

std::optional<std::uint16_t> target_refusal(std::string_view method, std::string_view target) {
    if (method == "CONNECT") return not_implemented;
    if (target.find('#') != std::string_view::npos) return bad_request;
    if (target.starts_with('/')) return std::nullopt;
    if (target == "*" && method == "OPTIONS") return std::nullopt;
    const auto absolute = absolute_target(target);
    if (absolute && served_scheme(absolute->scheme)) return std::nullopt;
    return bad_request;
}

std::optional<std::uint16_t> framing_refusal(unsigned version, const Headers& headers) {
    if (headers.count("Transfer-Encoding") == 0) return std::nullopt;
    if (version < 11 || headers.count("Content-Length") > 0) return bad_request;
    const auto codings = transfer_codings(headers);
    const auto chunked = [](std::string_view coding) { return base::text::equals_ignore_ascii_case(coding, "chunked"); };
    if (codings.empty() || !chunked(codings.back())) return bad_request;
    if (std::count_if(codings.begin(), codings.end(), chunked) > 1) return bad_request;
    if (codings.size() > 1) return not_implemented;
    return std::nullopt;
}

std::optional<std::uint16_t> settle_host(Request& request, unsigned version) {
    const std::size_t hosts = request.headers.count("Host");
    if (hosts > 1) return bad_request;
    const auto absolute = absolute_target(request.target);
    if (!absolute) {
        if (hosts == 0 && version >= 11) return bad_request;
        return std::nullopt;
    }
    if (absolute->authority.empty() || absolute->authority.find('@') != std::string_view::npos) return bad_request;
    std::string authority(absolute->authority);
    std::string rest(absolute->rest);
    std::string sent = std::move(request.target);
    set_target(request, std::move(rest));
    request.target = std::move(sent);
    request.headers.set("Host", std::move(authority));
    return std::nullopt;
}

}  // namespace net::server
