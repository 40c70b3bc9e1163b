/*
 * Turns failures into MCP errors, keeping the code of those that already have one.
 */
#include "pellox/error.hpp"

#include "base/error.hpp"

namespace pellox::error {

mcp::McpError internal_error(const std::exception& failure) { return internal_error(std::string(failure.what())); }

mcp::McpError internal_error(std::string message) {
    return mcp::McpError(mcp::code::internal_error, std::move(message));
}

mcp::McpError to_mcp_error(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const mcp::McpError& error) {
        // Keeps the tool's own code, such as -32602, which would otherwise become -32603.
        return error;
    } catch (...) {
        // Also takes thrown values that do not derive from std::exception.
        return internal_error(base::error_text(std::current_exception()));
    }
}

mcp::McpError invalid_params(std::string message) {
    return mcp::McpError(mcp::code::invalid_params, std::move(message));
}

}  // namespace pellox::error
