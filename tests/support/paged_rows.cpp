#include "support/paged_rows.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace support {

namespace {

/// The number after `name=` in the target's query, or `otherwise`.
std::size_t query_number(std::string_view target, std::string_view name, std::size_t otherwise) {
    const auto query = target.find('?');
    if (query == std::string_view::npos) {
        return otherwise;
    }
    std::string_view rest = target.substr(query + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
            std::size_t value = otherwise;
            const auto digits = pair.substr(name.size() + 1);
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
            return value;
        }
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return otherwise;
}

Reply rows_reply(const RowWriter& row, std::size_t from, std::size_t to) {
    std::string body = "[";
    for (std::size_t n = from; n < to; ++n) {
        if (n != from) {
            body += ',';
        }
        body += row(n);
    }
    return Reply::json(200, body + "]");
}

}  // namespace

FakeTracker::Responder paged_rows(RowWriter row, std::size_t total) {
    return [row = std::move(row), total](const Recorded& request) {
        const std::size_t skip = std::min(query_number(request.target, "$skip", 0), total);
        const std::size_t top = query_number(request.target, "$top", 100);
        return rows_reply(row, skip, skip + std::min(top, total - skip));
    };
}

FakeTracker::Responder skip_ignored(RowWriter row) {
    return [row = std::move(row)](const Recorded& request) {
        return rows_reply(row, 0, query_number(request.target, "$top", 100));
    };
}

std::string numbered(const std::string& row, std::size_t n) { return fmt::format(fmt::runtime(row), n); }

}  // namespace support
