#pragma once
// The hosted service's settings: command-line option, else PELLOX_
// variable, else the built-in default.

#include <optional>
#include <string>

#include "dorvane/web/app.hpp"
#include "sys/env.hpp"

namespace pellox::config {

/// What `qorm mcp serve` was given; a given option wins even when empty.
struct HttpOverrides {
    std::optional<std::string> bind_addr;
    std::optional<std::string> public_base_url;
    std::optional<std::string> database_url;
};

/// The settings from the overrides and `env`. Fails when there is no public
/// base URL or it does not parse as an absolute URL.
dorvane::web::HttpConfig load_http_config(const HttpOverrides& overrides, const sys::Env& env);

}  // namespace pellox::config
