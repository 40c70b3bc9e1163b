#include "pellox/http_config.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "dorvane/db/store.hpp"

namespace pellox::config {
namespace {

// Set to anything (the empty text too) counts; text that is not UTF-8 does not.
std::optional<std::string> variable(const sys::Env& env, std::string_view name) {
    auto value = env(name);
    if (value && !base::text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::string setting(const std::optional<std::string>& given, const sys::Env& env, std::string_view name,
                    std::string_view fallback) {
    if (given) return *given;
    if (auto value = variable(env, name)) return std::move(*value);
    return std::string(fallback);
}

}  // namespace

dorvane::web::HttpConfig load_http_config(const HttpOverrides& overrides, const sys::Env& env) {
    std::optional<std::string> public_base_url = overrides.public_base_url;
    if (!public_base_url) public_base_url = variable(env, "PELLOX_PUBLIC_BASE_URL");
    if (!public_base_url) {
        throw base::Error("public base URL is required (pass --public-base-url or set PELLOX_PUBLIC_BASE_URL)");
    }
    base::with_context_lazy([&] { return fmt::format("public base URL is not a valid URL: {}", *public_base_url); },
                            [&] { base::url::parse_or_throw(*public_base_url); });
    std::string bind_addr = setting(overrides.bind_addr, env, "PELLOX_BIND_ADDR", "0.0.0.0:8080");
    std::string database_url = setting(overrides.database_url, env, "PELLOX_DATABASE_URL", "sqlite://pellox.db");
    std::optional<std::string> admin_email;
    if (auto value = variable(env, "PELLOX_ADMIN_EMAIL")) {
        if (auto normalized = dorvane::db::normalize_email(*value); !normalized.empty()) {
            admin_email = std::move(normalized);
        }
    }
    return dorvane::web::HttpConfig::make(std::move(bind_addr), std::move(database_url), std::move(*public_base_url),
                                          std::move(admin_email));
}

}  // namespace pellox::config
