#pragma once
// HTTP status codes as people read them: "401 Unauthorized".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

/// The standard reason phrase of a status code; none for codes without one.
std::optional<std::string_view> reason_phrase(std::uint16_t status);

/// The code, a blank and its reason phrase; "<unknown status code>" in place
/// of a phrase the code does not have.
std::string status_text(std::uint16_t status);

}  // namespace net
