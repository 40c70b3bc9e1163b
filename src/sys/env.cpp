/*
 * Reads process variables through getenv and copies each value out, so a later change to the
 * environment cannot alter a returned result.
 */
#include "sys/env.hpp"

#include <cstdlib>

namespace sys {

std::optional<std::string> env_raw(std::string_view name) {
    // getenv needs a terminated string, which a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> env(std::string_view name) {
    auto value = env_raw(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

Env process_env() {
    return [](std::string_view name) { return env_raw(name); };
}

bool no_color(const Env& env) {
    const std::optional<std::string> value = env("NO_COLOR");
    return value && !value->empty();
}

}  // namespace sys
