#include "quarnet/api/pages.hpp"

#include <fmt/format.h>

#include "quarnet/api/error.hpp"

namespace quarnet::api {

namespace {

std::string_view without_query(std::string_view path) {
    return path.substr(0, path.find('?'));
}

}  // namespace

std::string page_path(std::string_view path, std::uint32_t top, std::uint32_t skip) {
    return fmt::format("{}&$top={}&$skip={}", path, top, skip);
}

void check_page_size(std::string_view path, std::size_t received, std::uint32_t top) {
    if (received > top) {
        throw ApiError::invalid(fmt::format("the tracker sent {} entries from {} when {} were asked for ($top ignored)",
                                            received, without_query(path), top));
    }
}

void PageCheck::check(std::string_view path, std::size_t received, std::string_view body_sha256,
                      std::uint32_t top, std::uint32_t skip) {
    check_page_size(path, received, top);
    if (received == 0 || received < top) {
        return;  // the last page: nothing follows to repeat it
    }
    if (skip > 0 && body_sha256 == previous_) {
        throw ApiError::invalid(fmt::format(
            "the tracker sent the same entries from {} at $skip={} as on the page before ($skip ignored)",
            without_query(path), skip));
    }
    previous_ = body_sha256;
}

}  // namespace quarnet::api
