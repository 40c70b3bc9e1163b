#include "quarnet/client.hpp"

#include <fmt/core.h>

#include "base/text.hpp"

#include <utility>

namespace quarnet::client {
namespace {

// std::nested_exception captures whatever exception is being handled when it
// is made; this one is made at start-up, outside any handler, so copying it
// in clears a cause picked up by accident.
const std::nested_exception no_cause;


}  // namespace

ClientError::ClientError(Kind kind, std::string text, std::uint16_t status, std::string url, std::string body,
                         std::exception_ptr source)
    : base::Error(std::move(text)), kind_(kind), status_(status), url_(std::move(url)), body_(std::move(body)) {
    static_cast<std::nested_exception&>(*this) = no_cause;
    if (!source) {
        return;
    }
    // Handling the source for a moment is the only way to make it the cause.
    try {
        std::rethrow_exception(source);
    } catch (...) {
        static_cast<std::nested_exception&>(*this) = std::nested_exception();
    }
}

ClientError ClientError::status_error(std::uint16_t status, std::string url, std::string body) {
    auto text = fmt::format("HTTP {} from {}: {}", status, url, body);
    return ClientError(Kind::Status, std::move(text), status, std::move(url), std::move(body), nullptr);
}

ClientError ClientError::decode_error(std::string url, std::exception_ptr source) {
    auto text = fmt::format("decode response from {}: {}", url, base::error_text(source));
    return ClientError(Kind::Decode, std::move(text), 0, std::move(url), {}, std::move(source));
}

ClientError ClientError::transport_error(std::string url, std::exception_ptr source) {
    auto text = fmt::format("transport error to {}: {}", url, base::error_text(source));
    return ClientError(Kind::Transport, std::move(text), 0, std::move(url), {}, std::move(source));
}

const std::exception* ClientError::source() const {
    return base::nested_cause(*this);
}

std::string debug_form(const ClientError& error) {
    const auto* source = error.source();
    const auto source_text = base::text::debug_quote(source != nullptr ? source->what() : "");
    switch (error.kind()) {
    case ClientError::Kind::Status:
        return fmt::format("Status {{ status: {}, url: {}, body: {} }}", error.status(), base::text::debug_quote(error.url()),
                           base::text::debug_quote(error.body()));
    case ClientError::Kind::Decode:
        return fmt::format("Decode {{ url: {}, source: {} }}", base::text::debug_quote(error.url()), source_text);
    case ClientError::Kind::Transport:
        break;
    }
    return fmt::format("Transport {{ url: {}, source: {} }}", base::text::debug_quote(error.url()), source_text);
}

namespace detail {

void throw_decode(std::string url) {
    throw ClientError::decode_error(std::move(url), std::current_exception());
}

}  // namespace detail

}  // namespace quarnet::client
