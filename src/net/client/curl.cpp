// libcurl's one set-up for the process (see curl.hpp).

#include "net/client/curl.hpp"

#include "base/error.hpp"

#include <fmt/format.h>

namespace net::client {

void initialise_curl() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
        throw base::Error(fmt::format("initialise the HTTP client: {}", curl_easy_strerror(code)));
    }
}

}  // namespace net::client
