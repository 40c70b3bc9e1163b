#pragma once
// The JSON-RPC error object as an exception: what a request handler throws
// to answer with an error response.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/json.hpp"

namespace mcp {

/// The JSON-RPC error codes in use.
namespace code {
inline constexpr std::int32_t parse_error = -32700;
inline constexpr std::int32_t invalid_request = -32600;
inline constexpr std::int32_t method_not_found = -32601;
inline constexpr std::int32_t invalid_params = -32602;
inline constexpr std::int32_t internal_error = -32603;
/// A server error of our own (JSON-RPC leaves -32000 to -32099 to the
/// server): the request's session ended before it was answered.
inline constexpr std::int32_t session_ended = -32000;
/// Another of our own: the request was refused unread, as what its caller,
/// or every caller, may have in flight at once is taken.
inline constexpr std::int32_t busy = -32003;
}  // namespace code

class McpError : public base::Error {
public:
    McpError(std::int32_t code, std::string message, std::optional<base::json::Raw> data = std::nullopt);

    std::int32_t code() const { return code_; }
    const std::string& message() const { return message_; }
    const std::optional<base::json::Raw>& data() const { return data_; }

    /// {"code", "message"[, "data"]}
    base::json::Raw to_json() const;

private:
    std::int32_t code_;
    std::string message_;
    std::optional<base::json::Raw> data_;
};

/// What a request for a method the server does not have gets.
McpError method_not_found_error();

}  // namespace mcp
