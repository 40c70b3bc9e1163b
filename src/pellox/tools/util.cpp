#include "pellox/tools/util.hpp"

#include "pellox/error.hpp"

namespace pellox::tools::util {

std::string json(const base::json::Raw& value) {
    try {
        return base::json::write_pretty(value);
    } catch (const std::exception& failure) {
        throw error::internal_error(failure);
    }
}

}  // namespace pellox::tools::util
