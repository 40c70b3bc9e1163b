#pragma once

#include <string>
#include <string_view>

namespace quarnet::client {

/// Makes a link from a tracker reply absolute. Links starting with
/// "http://" or "https://" are kept; any other link is a path on the
/// tracker, joined to the base URL's origin with the base URL's own path put
/// in front unless the link already starts with it. A base URL that does not
/// parse, or whose origin is opaque, is joined to the path as it stands.
std::string resolve_youtrack_url(std::string_view base_url, std::string_view link);

}  // namespace quarnet::client
