#include "quarnet/api/path.hpp"

#include "base/text.hpp"
#include "quarnet/api/error.hpp"

#include <fmt/core.h>

namespace quarnet::api {
namespace {

// The encoded text, or the refusal of one too long for a tracker URL.
// Encoding never shortens a text, so one already past the bound is refused
// unencoded.
std::string bounded_piece(std::string_view text, std::string_view noun) {
    if (text.size() <= max_url_piece_bytes) {
        std::string encoded = base::text::percent_encode(text);
        if (encoded.size() <= max_url_piece_bytes) {
            return encoded;
        }
    }
    throw ApiError::invalid(fmt::format("{} is too long for a tracker URL: at most {} bytes once percent-encoded",
                                        noun, max_url_piece_bytes));
}

}  // namespace

std::string segment(std::string_view id, std::string_view noun) {
    if (id.empty()) {
        throw ApiError::invalid(fmt::format("{} is empty: it cannot be a path segment", noun));
    }
    if (id == "." || id == "..") {
        throw ApiError::invalid(fmt::format("invalid {} `{}`: it cannot be a path segment", noun, id));
    }
    return bounded_piece(id, noun);
}

std::string query_value(std::string_view text, std::string_view noun) {
    return bounded_piece(text, noun);
}

}  // namespace quarnet::api
