#include "pellox/tools/util.hpp"

#include <fmt/format.h>

#include "pellox/error.hpp"

namespace pellox::tools::util {

Summary Summary::add(std::string_view key, std::string_view value) && {
    items_.push_back(fmt::format("{}={}", key, value));
    return std::move(*this);
}

Summary Summary::add(std::string_view key, std::uint32_t value) && {
    items_.push_back(fmt::format("{}={}", key, value));
    return std::move(*this);
}

Summary Summary::opt(std::string_view key, const std::optional<std::string>& value) && {
    if (value) items_.push_back(fmt::format("{}={}", key, *value));
    return std::move(*this);
}

Summary Summary::opt(std::string_view key, const std::optional<std::uint32_t>& value) && {
    if (value) items_.push_back(fmt::format("{}={}", key, *value));
    return std::move(*this);
}

Summary Summary::count(std::string_view key, const std::optional<std::vector<std::string>>& list) && {
    if (list) items_.push_back(fmt::format("{}={}", key, list->size()));
    return std::move(*this);
}

Summary Summary::flag(std::string_view key, bool value) && {
    items_.push_back(fmt::format("{}={}", key, value));
    return std::move(*this);
}

std::string Summary::finish() && {
    return fmt::format("{}", fmt::join(items_, " "));
}

std::string json(const base::json::Raw& value) {
    try {
        return base::json::write_pretty(value);
    } catch (const std::exception& failure) {
        throw error::internal_error(failure);
    }
}

}  // namespace pellox::tools::util
