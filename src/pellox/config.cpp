/*
 * Builds the standard-I/O server's settings, refusing a base URL that does not parse.
 */
#include "pellox/config.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/url.hpp"

namespace pellox::config {

Config Config::create(std::string base_url, base::Secret token) {
    try {
        // The parsed result is dropped: this is only a check, and the text is kept as given.
        base::url::parse_or_throw(base_url);
    } catch (const base::url::ParseError&) {
        base::rethrow_with_context(fmt::format("YouTrack base URL is not a valid URL: {}", base_url));
    }
    return Config{std::move(base_url), std::move(token)};
}

}  // namespace pellox::config
