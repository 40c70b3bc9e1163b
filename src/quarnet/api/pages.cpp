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

namespace detail {

void throw_repeated_page(std::string_view path, std::uint32_t skip) {
    throw ApiError::invalid(fmt::format(
        "the tracker sent the same entries from {} at $skip={} as on the page before ($skip ignored)",
        without_query(path), skip));
}

}  // namespace detail

}  // namespace quarnet::api
