/*
 * Tells which protocol revisions can be answered as asked, and shapes tool descriptors and tool
 * answers into the JSON sent to clients.
 */
#include "mcp/handler.hpp"

#include <array>

namespace mcp {

bool is_known_protocol_version(std::string_view version) {
    static constexpr std::array<std::string_view, 5> known = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                              "2025-11-25", "2026-07-28"};
    for (auto k : known) {
        if (k == version) return true;
    }
    return false;
}

Raw Tool::to_json() const {
    Raw out = Raw::object();
    out["name"] = std::string(name);
    out["description"] = std::string(description);
    // A tool without a schema is still listed with one, which asks for an object and says nothing
    // of its members.
    out["inputSchema"] = input_schema ? *input_schema : Raw{{"type", "object"}};
    return out;
}

Raw CallToolResult::to_json() const {
    Raw item = Raw::object();
    item["type"] = "text";
    item["text"] = text;
    Raw out = Raw::object();
    out["content"] = Raw::array({std::move(item)});
    out["isError"] = is_error;
    return out;
}

}  // namespace mcp
