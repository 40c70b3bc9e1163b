#pragma once
// JSON-RPC 2.0 messages as MCP carries them: one JSON object per message.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.hpp"
#include "mcp/error.hpp"

namespace mcp::jsonrpc {

using Raw = base::json::Raw;

/// A request: the id (a string or an integer) is echoed by its answer.
struct Request {
    Raw id;
    std::string method;
    /// Null when the message has none.
    Raw params;
};

struct Notification {
    std::string method;
    Raw params;
};

/// An answer from the peer, success or error; the server sends no requests,
/// so these are only recognised and dropped.
struct PeerResponse {
    Raw id;
};

using Message = std::variant<Request, Notification, PeerResponse>;

/// A line that is not a message: the error response to send, if any (a
/// broken notification gets none).
struct Invalid {
    std::optional<std::string> reply;
};

using Parsed = std::variant<Message, Invalid>;

/// Reads one message; duplicate keys keep the later value. What its value
/// builds is told to `growth` (see base::json::Growth).
Parsed parse(std::string_view text, const base::json::Growth& growth = {});

/// The compact text of a success response.
std::string response(const Raw& id, Raw result);
/// The compact text of an error response.
std::string error_response(const Raw& id, const McpError& error);

}  // namespace mcp::jsonrpc
