/*
 * Turns values into indented JSON text and rethrows a std::exception raised on the way as an
 * internal error.
 */
#include "pellox/tools/util.hpp"

#include "pellox/error.hpp"

namespace pellox::tools::util {

std::string detail::written(const std::function<std::string()>& write) {
    try {
        return write();
    } catch (const std::exception& failure) {
        throw error::internal_error(failure);
    }
}

std::string json(const base::json::Raw& value) {
    return detail::written([&value] { return base::json::write_pretty(value); });
}

}  // namespace pellox::tools::util
