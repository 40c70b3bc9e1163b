#include "quarnet/client/resolve_url.hpp"

#include <fmt/format.h>

#include "base/url.hpp"

namespace quarnet::client {

std::string resolve_youtrack_url(std::string_view base_url, std::string_view link) {
    if (link.starts_with("http://") || link.starts_with("https://")) return std::string(link);
    const std::string path = link.starts_with('/') ? std::string(link) : fmt::format("/{}", link);

    // "localhost:8080" parses with the scheme "localhost"; an origin of
    // "null" would make a nonsense URL, so such a base is used as written.
    const auto base = base::url::parse(base_url);
    if (!base || base->has_opaque_origin()) return fmt::format("{}{}", base_url, path);

    const std::string origin = base->origin();
    std::string base_path = base->pathname();
    while (!base_path.empty() && base_path.back() == '/') base_path.pop_back();

    if (base_path.empty() || path == base_path || path.starts_with(base_path + "/")) {
        return fmt::format("{}{}", origin, path);
    }
    return fmt::format("{}{}{}", origin, base_path, path);
}

}  // namespace quarnet::client
