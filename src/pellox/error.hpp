#pragma once
// The two kinds of failure a tool reports itself.

#include <exception>
#include <string>

#include "mcp/error.hpp"

namespace pellox::error {

/// -32603 with the failure's top-level message (no causes).
mcp::McpError internal_error(const std::exception& failure);
mcp::McpError internal_error(std::string message);
/// The same for a captured exception; an McpError passes unchanged.
mcp::McpError to_mcp_error(const std::exception_ptr& failure);

/// -32602 with the tool's own text.
mcp::McpError invalid_params(std::string message);

}  // namespace pellox::error
