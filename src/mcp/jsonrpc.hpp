#pragma once
// JSON-RPC 2.0 messages as MCP carries them: one JSON object per message.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <cstddef>
#include <memory>

#include "base/json.hpp"
#include "mcp/error.hpp"
#include "mcp/message_value.hpp"

namespace mcp::jsonrpc {

using Raw = base::json::Raw;

/// The longest string id a request may have; a longer one is refused before
/// it is copied into the request, its in-flight key and its answer. No
/// client makes one near it.
inline constexpr std::size_t max_id_bytes = 256;
/// The longest method name read; no method is near it.
inline constexpr std::size_t max_method_bytes = 256;

/// A request: the id (a string or an integer) is echoed by its answer.
struct Request {
    Raw id;
    std::string method;
    /// Null when the message has none.
    MessageValue params;
};

struct Notification {
    std::string method;
    MessageValue params;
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
    /// A request whose method no method is near in length: `reply` says the
    /// method is not found, the call's own error, as for any unknown method.
    bool unknown_method = false;
};

using Parsed = std::variant<Message, Invalid>;

/// Reads one message; duplicate keys keep the later value. What its value
/// builds is told to `growth` (see base::json::Growth); its params are
/// freed as `disposal` asks, and what else it holds before parse returns.
/// A string id longer than max_id_bytes is refused with the id null, a
/// request whose method is longer than max_method_bytes is answered that
/// the method is not found, and a notification's is refused unanswered. An
/// object that is neither a request, a notification nor a response is
/// refused with the id null when it has none.
Parsed parse(std::string_view text, const base::json::Growth& growth = {},
             std::shared_ptr<const Disposal> disposal = nullptr);

/// The compact text of a success response.
std::string response(const Raw& id, Raw result);
/// The compact text of an error response.
std::string error_response(const Raw& id, const McpError& error);

}  // namespace mcp::jsonrpc
