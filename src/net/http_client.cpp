// The plain pieces of the HTTP client's interface: method names, the
// answer's header lookup, the errors and the origin check. The engine that
// sends lives in net/client/.

#include "net/http_client.hpp"

#include "base/text.hpp"
#include "net/client/curl.hpp"

#include <optional>
#include <string>
#include <utility>

namespace net {
namespace {

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view url) {
    client::Url handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK || text == nullptr) {
            return std::nullopt;
        }
        client::CurlText owned(text);
        return base::text::ascii_lower(owned.get());
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) {
        return std::nullopt;
    }
    return Origin{std::move(*scheme), std::move(*host), std::move(*port)};
}

}  // namespace

std::string_view method_name(Method method) {
    switch (method) {
    case Method::get:
        return "GET";
    case Method::post:
        return "POST";
    case Method::delete_:
        return "DELETE";
    }
    return "GET";
}

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& field : headers) {
        if (base::text::equals_ignore_ascii_case(field.name, name)) {
            return field.value;
        }
    }
    return std::nullopt;
}

HttpError::HttpError(std::string message, bool timed_out) : base::Error(std::move(message)), timed_out_(timed_out) {}

BodyError::BodyError(std::string message, bool timed_out, std::uint16_t status, std::vector<Header> headers,
                     std::uint64_t streamed)
    : HttpError(std::move(message), timed_out), status_(status), headers_(std::move(headers)), streamed_(streamed) {}

bool same_origin(std::string_view a, std::string_view b) {
    const auto left = origin_of(a);
    const auto right = origin_of(b);
    return left && right && *left == *right;
}

}  // namespace net
