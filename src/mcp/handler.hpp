#pragma once
// What a server gives the protocol layer: its identity, its tools, and the
// answer to a tool call. Every other request keeps the layer's default
// answer (session.hpp).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/extensions.hpp"
#include "base/json.hpp"
#include "mcp/message_value.hpp"

namespace mcp {

using Raw = base::json::Raw;

/// The revision this layer speaks when the client asks for one it does not know.
inline constexpr std::string_view latest_protocol_version = "2025-11-25";

/// True for the revisions the layer can answer with the client's own.
bool is_known_protocol_version(std::string_view version);

/// A tool as `tools/list` shows it.
struct Tool {
    std::string_view name;
    std::string_view description;
    /// Shared between tools of one argument type; never changed.
    std::shared_ptr<const Raw> input_schema;

    /// {"name", "description", "inputSchema"}
    Raw to_json() const;
};

/// The answer of a `tools/call` that ran: one text item.
struct CallToolResult {
    std::string text;
    bool is_error = false;

    /// {"content": [{"type": "text", "text"}], "isError"}
    Raw to_json() const;
};

/// The identity and capabilities answered to `initialize`; the protocol
/// version is the layer's business.
struct ServerInfo {
    std::string name;
    std::string version;
    std::string instructions;
    /// The `capabilities` object.
    Raw capabilities = Raw::object();
};

/// The request being answered.
struct RequestContext {
    Raw id;
    /// What the transport knows of the sender: over HTTP, what the server's
    /// layers attached to the request (the authenticated caller, say).
    base::Extensions extensions;
};

/// The parameters of `tools/call`.
struct CallToolParams {
    std::string name;
    /// The `arguments` object; an empty object when missing or null.
    MessageValue arguments = Raw::object();
    /// Set when the client asked for task-based execution.
    bool task = false;
};

class ServerHandler {
public:
    virtual ~ServerHandler() = default;

    virtual ServerInfo get_info() const = 0;
    /// All tools, in the order `tools/list` shows them.
    virtual std::vector<Tool> list_tools() const = 0;
    /// A copy of the named tool's descriptor (exact bytes), or none.
    virtual std::optional<Tool> get_tool(std::string_view name) const = 0;
    /// Runs a tool; a failure that is not a tool result throws McpError.
    virtual boost::asio::awaitable<CallToolResult> call_tool(CallToolParams params, RequestContext context) const = 0;
};

}  // namespace mcp
