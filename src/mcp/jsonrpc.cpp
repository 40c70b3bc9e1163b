/*
 * Turns the text of one JSON-RPC message into a typed value, and results or errors back into
 * compact text. Parsing checks the id before anything else in the object, since each later refusal
 * has to echo it, then the version, the params and the method. A refusal carries its finished
 * error text, so a caller only forwards it, or sends nothing when there is none.
 */
#include "mcp/jsonrpc.hpp"

#include <utility>

#include <fmt/format.h>

namespace mcp::jsonrpc {
namespace {

// An explicit null id or a fraction such as 1.5 fails here, so it is refused rather than taken for
// a notification.
bool valid_id(const Raw& id) { return id.is_string() || id.is_number_integer(); }

Invalid invalid(const Raw& id, std::string message) {
    return Invalid{error_response(id, McpError(code::invalid_request, std::move(message)))};
}

}  // namespace

Parsed parse(std::string_view text, const base::json::Growth& growth, std::shared_ptr<const Disposal> disposal) {
    Raw value;
    try {
        // Only a ReadError becomes a reply; another exception, such as running out of memory,
        // passes to the caller.
        value = base::json::read_message(text, growth);
    } catch (const base::json::ReadError& error) {
        return Invalid{error_response(nullptr, McpError(code::parse_error, "Parse error: " + error.message()))};
    }
    if (!value.is_object()) {
        return invalid(nullptr, "Invalid request: not a JSON-RPC message");
    }
    const auto version = value.find("jsonrpc");
    const auto id = value.find("id");
    const auto method = value.find("method");
    const bool has_id = id != value.end();
    if (has_id && !valid_id(*id)) {
        return invalid(nullptr, "Invalid request: the id must be a string or an integer");
    }
    if (has_id && id->is_string() && id->get_ref<const std::string&>().size() > max_id_bytes) {
        return invalid(nullptr, fmt::format("Invalid request: the id is longer than {} bytes", max_id_bytes));
    }
    // The id is moved out of the object, so from here on only has_id and reply_id may be used, not
    // what the iterator points at.
    const Raw reply_id = has_id ? std::move(*id) : Raw(nullptr);
    // Without an id, only what names a method is a notification, which is
    // never answered, broken or not; anything else gets the error.
    const bool notification = !has_id && method != value.end();
    // Compared as the text it holds: comparing with a Raw made of "2.0" has
    // g++ 12 warn of bounds its inlining cannot follow.
    if (version == value.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
        return notification ? Invalid{} : invalid(reply_id, "Invalid request: jsonrpc must be \"2.0\"");
    }
    Raw params = nullptr;
    if (auto p = value.find("params"); p != value.end()) {
        params = std::move(*p);
    }
    if (method != value.end()) {
        if (!method->is_string()) {
            return has_id ? invalid(reply_id, "Invalid request: the method must be a string") : Invalid{};
        }
        if (!params.is_null() && !params.is_object() && !params.is_array()) {
            return has_id ? invalid(reply_id, "Invalid request: params must be an object or an array") : Invalid{};
        }
        auto& name = method->get_ref<std::string&>();
        // A 256-byte name passes and a 257-byte one does not; the true marks the refusal as an
        // unknown method.
        if (name.size() > max_method_bytes) {
            if (!has_id) return Invalid{};
            return Invalid{error_response(reply_id, method_not_found_error()), true};
        }
        MessageValue owned(std::move(params), std::move(disposal));
        if (has_id) {
            return Message{Request{reply_id, std::move(name), std::move(owned)}};
        }
        return Message{Notification{std::move(name), std::move(owned)}};
    }
    // Tested by key, so a null result still counts; an object that also has a method was handled
    // above.
    if (has_id && (value.contains("result") || value.contains("error"))) {
        return Message{PeerResponse{reply_id}};
    }
    return invalid(reply_id, "Invalid request: neither a request, a notification nor a response");
}

std::string response(const Raw& id, Raw result) {
    Raw out{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
    return base::json::write_compact(out);
}

// A null id is written out as null, as for text that could not be parsed.
std::string error_response(const Raw& id, const McpError& error) {
    Raw out{{"jsonrpc", "2.0"}, {"id", id}, {"error", error.to_json()}};
    return base::json::write_compact(out);
}

}  // namespace mcp::jsonrpc
