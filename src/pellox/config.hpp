#pragma once
// The settings of the standard-I/O server.

#include <string>

#include "base/secret.hpp"

namespace pellox::config {

struct Config {
    /// The tracker's base URL exactly as resolved (trailing slashes and case
    /// kept); it parses as a URL.
    std::string base_url;
    base::Secret token;

    /// Checks that `base_url` parses as an absolute URL; otherwise throws
    /// "YouTrack base URL is not a valid URL: {base_url}" over the parser's reason.
    static Config create(std::string base_url, base::Secret token);
};

}  // namespace pellox::config
