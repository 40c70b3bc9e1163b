#pragma once
// Tool support for servers: a router from tool names to handlers, the
// published input schema of an argument record, and the reading of a
// call's arguments into that record.
//
//   mcp::ToolRouter<MyServer> router;
//   router.add(mcp::Tool{"get_thing", "Get a thing.", mcp::input_schema<GetThingArgs>()},
//              [](std::shared_ptr<const MyServer> s, mcp::RequestContext ctx, mcp::Raw args)
//                  -> boost::asio::awaitable<std::string> {
//                  co_return co_await s->get_thing(mcp::read_arguments<GetThingArgs>(args), ctx);
//              });

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "base/json/schema.hpp"
#include "mcp/error.hpp"
#include "mcp/handler.hpp"

namespace mcp {

/// The prefix of every argument-reading failure; such a failure is answered
/// as a tool result flagged as an error.
inline constexpr std::string_view deserialize_prefix = "failed to deserialize parameters: ";

namespace detail {
/// `read()`; its reading failure thrown as read_arguments says.
template <class Read>
auto as_arguments(Read read) {
    try {
        return read();
    } catch (const base::json::ReadError& error) {
        throw McpError(code::invalid_params, std::string(deserialize_prefix) + error.message());
    }
}
}  // namespace detail

/// Reads a call's arguments object into T; failure throws McpError -32602
/// "failed to deserialize parameters: {reading error}".
template <base::json::Record T>
T read_arguments(const Raw& arguments) {
    return detail::as_arguments([&] { return base::json::read_value<T>(arguments); });
}

/// As read_arguments, where the arguments' Disposal asks (off the I/O
/// threads for a large message), taking their strings into the record
/// rather than copying them; then frees what is left of them as it asks,
/// read or refused.
template <base::json::Record T>
boost::asio::awaitable<T> take_arguments(MessageValue arguments) {
    std::optional<T> out;
    std::exception_ptr refused;
    const auto read = [&] {
        try {
            out.emplace(detail::as_arguments([&] { return base::json::take_value<T>(arguments.value()); }));
        } catch (...) {
            refused = std::current_exception();
        }
    };
    if (const auto& disposal = arguments.disposal(); disposal && disposal->read) {
        co_await disposal->read(read);
    } else {
        read();
    }
    arguments.reset();
    if (refused) std::rethrow_exception(refused);
    co_return std::move(*out);
}

namespace detail {
/// The published form of a generated schema: the root must be an object
/// type; "title" and "description" leave its root. A failure text otherwise.
std::variant<std::shared_ptr<const Raw>, std::string> publish_schema(Raw schema);
[[noreturn]] void fatal_schema(std::string_view type, std::string_view failure);
/// WARN events for each tool-name rule `name` breaks.
void check_tool_name(std::string_view name);
}  // namespace detail

/// The input schema of an argument record, generated once and shared by
/// every tool that takes the record, on every thread: one kept per thread
/// would register its destructor with the C library at each thread's first
/// session, which ends the process when it has no memory for it. A record
/// whose schema is not an object type is a programming error and ends the
/// process.
template <base::json::Record T>
std::shared_ptr<const Raw> input_schema() {
    static const std::variant<std::shared_ptr<const Raw>, std::string> cached =
        detail::publish_schema(base::json::json_schema<T>());
    if (auto* failure = std::get_if<std::string>(&cached)) {
        detail::fatal_schema(json_record(static_cast<const T*>(nullptr)).name, *failure);
    }
    return std::get<std::shared_ptr<const Raw>>(cached);
}

/// Tool names to descriptors and handlers; names compare by exact bytes.
template <class Server>
class ToolRouter {
public:
    /// Its arguments are freed as their message's are, however it ends.
    using Handler = std::function<boost::asio::awaitable<std::string>(std::shared_ptr<const Server>, RequestContext,
                                                                     MessageValue arguments)>;

    struct Route {
        Tool tool;
        Handler handler;
    };

    /// Registers a route; a later route under the same name replaces the earlier.
    void add(Tool tool, Handler handler) {
        detail::check_tool_name(tool.name);
        std::string name(tool.name);
        routes_.insert_or_assign(std::move(name), Route{std::move(tool), std::move(handler)});
    }

    /// Copies of every descriptor, by name in byte order.
    std::vector<Tool> list_all() const {
        std::vector<Tool> out;
        out.reserve(routes_.size());
        for (const auto& [name, route] : routes_) out.push_back(route.tool);
        std::stable_sort(out.begin(), out.end(), [](const Tool& a, const Tool& b) { return a.name < b.name; });
        return out;
    }

    const Route* find(std::string_view name) const {
        auto it = routes_.find(name);
        return it == routes_.end() ? nullptr : &it->second;
    }

    std::size_t size() const { return routes_.size(); }

    /// Runs the named tool: its text as a tool result; an argument-reading
    /// failure as a tool result flagged as an error; any other McpError is
    /// thrown on. An unknown name is -32602 "tool not found". However the
    /// call ends, its arguments are freed as their message's are.
    boost::asio::awaitable<CallToolResult> call(std::shared_ptr<const Server> server, CallToolParams params,
                                                RequestContext context) const {
        const Route* route = find(params.name);
        if (route == nullptr) {
            throw McpError(code::invalid_params, "tool not found");
        }
        Handler handler = route->handler;
        std::optional<std::string> refused;
        try {
            // Awaited into a local first: g++ 12 frees the awaited string early
            // when the co_await sits inside the braced result.
            std::string text = co_await handler(std::move(server), std::move(context), std::move(params.arguments));
            co_return CallToolResult{std::move(text), false};
        } catch (const McpError& error) {
            if (error.code() != code::invalid_params || !error.message().starts_with("failed to deserialize parameters:")) {
                throw;
            }
            refused = error.message();
        }
        co_return CallToolResult{std::move(*refused), true};
    }

private:
    // Looked up by the name as sent, uncopied.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_map<std::string, Route, NameHash, std::equal_to<>> routes_;
};

}  // namespace mcp
