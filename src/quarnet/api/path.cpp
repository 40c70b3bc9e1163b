#include "quarnet/api/path.hpp"

#include "base/text.hpp"
#include "quarnet/api/error.hpp"

#include <fmt/core.h>

namespace quarnet::api {

std::string segment(std::string_view id, std::string_view noun) {
    if (id.empty()) {
        throw ApiError::invalid(fmt::format("{} is empty: it cannot be a path segment", noun));
    }
    if (id == "." || id == "..") {
        throw ApiError::invalid(fmt::format("invalid {} `{}`: it cannot be a path segment", noun, id));
    }
    return base::text::percent_encode(id);
}

std::string query_value(std::string_view text) {
    return base::text::percent_encode(text);
}

}  // namespace quarnet::api
