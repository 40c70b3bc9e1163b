#include "quarnet/api/pages.hpp"

#include <fmt/format.h>

namespace quarnet::api {

std::string page_path(std::string_view path, std::uint32_t top, std::uint32_t skip) {
    return fmt::format("{}&$top={}&$skip={}", path, top, skip);
}

}  // namespace quarnet::api
