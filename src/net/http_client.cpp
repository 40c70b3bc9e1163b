// The plain pieces of the HTTP client's interface: method names, the
// answer's header lookup and the errors. The engine that sends, and the
// origin check its redirects follow, live in net/client/.

#include "net/http_client.hpp"

#include "base/text.hpp"

#include <optional>
#include <string>
#include <utility>

namespace net {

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


}  // namespace net
