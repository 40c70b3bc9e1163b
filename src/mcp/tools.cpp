/*
 * Checks what a tool declares: a schema whose root type is not "object" comes back as an error
 * text, a good one as a shared immutable value, while a doubtful name is only logged. A schema
 * failure handed to fatal_schema is printed and ends the process.
 */
#include "mcp/tools.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "base/log.hpp"

namespace mcp::detail {

std::variant<std::shared_ptr<const Raw>, std::string> publish_schema(Raw schema) {
    auto type = schema.find("type");
    if (type == schema.end()) {
        return std::string("the root schema must have \"type\": \"object\", but it has no \"type\"");
    }
    // An array such as ["object"] is refused too, since only the plain string passes.
    if (!type->is_string() || type->get<std::string>() != "object") {
        return fmt::format("the root schema must have \"type\": \"object\", but it has \"type\": {}",
                           base::json::write_compact(*type));
    }
    // Only the root's own title and description go; those of nested properties stay.
    base::json::swap_remove(schema, "title");
    base::json::swap_remove(schema, "description");
    return std::make_shared<const Raw>(std::move(schema));
}

void fatal_schema(std::string_view type, std::string_view failure) {
    const std::string text = fmt::format("fatal: Invalid input schema for `{}`: {}\n", type, failure);
    std::fputs(text.c_str(), stderr);
    std::abort();
}

void check_tool_name(std::string_view name) {
    namespace log = base::log;
    constexpr std::string_view target = "mcp::tools";
    if (name.empty() || name.size() > 128) {
        log::warn(target, "tool name must be 1 to 128 characters long", {{"name", name}});
    }
    for (const char c : name) {
        // Tests single bytes, so a non-ASCII letter in UTF-8 fails; the break below keeps this to
        // one warning per name.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if (!ok) {
            log::warn(target, "tool name may hold only letters, digits, '_', '-' and '.'", {{"name", name}});
            break;
        }
    }
    // front() and back() need a non-empty name, and an empty one has already been warned about.
    if (!name.empty() && (name.front() == '-' || name.front() == '.' || name.back() == '-' || name.back() == '.')) {
        log::warn(target, "tool name must not begin or end with '-' or '.'", {{"name", name}});
    }
}

}  // namespace mcp::detail
