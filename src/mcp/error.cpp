/*
 * Builds the error a handler throws and turns it into the JSON-RPC error object, leaving out
 * `data` when none was given.
 */
#include "mcp/error.hpp"

namespace mcp {

// The base copies the message first; only then is it moved into message_.
McpError::McpError(std::int32_t code, std::string message, std::optional<base::json::Raw> data)
    : base::Error(message), code_(code), message_(std::move(message)), data_(std::move(data)) {}

base::json::Raw McpError::to_json() const {
    base::json::Raw out{{"code", code_}, {"message", message_}};
    if (data_) {
        out["data"] = *data_;
    }
    return out;
}

McpError method_not_found_error() { return McpError(code::method_not_found, "Method not found"); }

}  // namespace mcp
