/*
 * Picks a route by path, then runs the request through that route's layers, from the outermost in,
 * down to a core that chooses the handler by method. The body is read in that core, just before
 * the handler, so a layer that answers by itself leaves it unread. Routes and layers are set up
 * first: handling keeps pointers and references into the router's vectors.
 */
#include "net/server/router.hpp"

#include "base/error.hpp"

#include <fmt/format.h>

#include <utility>

namespace asio = boost::asio;

namespace net::server {
namespace {

asio::awaitable<Response> not_found(Request&) {
    co_return Response::empty(404);
}

// Answers a rejection thrown inside the handler.
asio::awaitable<Response> guarded(const Handler& handler, Request& request) {
    // The handler is awaited inside the try because a coroutine's exception comes out when it is
    // awaited, not when it is called. A Rejection thrown by a layer is not caught here.
    try {
        co_return co_await handler(request);
    } catch (const Rejection& rejection) {
        co_return rejection.response();
    }
}

// The body, read now that the route is chosen and every layer before the
// handler has let the request through, and never past the route's limit.
asio::awaitable<void> read_body(Request& request) {
    bool fits = request.body.size() <= request.body_limit;
    // The exchange comes before the test of `fits`, so the source is detached even when the body
    // already held is too long, and no later call reads it again.
    if (auto* source = std::exchange(request.unread_body, nullptr); source != nullptr && fits) {
        auto body = co_await source->read(request);
        fits = body.has_value();
        if (fits) request.body = std::move(*body);
    }
    if (!fits) throw Rejection(request.body_refusal ? (*request.body_refusal)() : body_too_large());
}

}  // namespace

// `count` is how many layers are still to run. With layers {a, b}, count 2 runs b, whose `next`
// runs a with count 1, whose `next` runs the core at 0.
asio::awaitable<Response> run_layers(const std::vector<Layer>& layers, std::size_t count, const Handler& core,
                                     Request& request) {
    if (count == 0) {
        co_return co_await guarded(core, request);
    }
    // Captures by reference, which holds while this coroutine waits for the layer; a layer must
    // not keep `next` after it has finished.
    const Handler next = [&layers, count, &core](Request& inner) {
        return run_layers(layers, count - 1, core, inner);
    };
    co_return co_await layers[count - 1](request, next);
}

Router::Entry& Router::entry_for(const std::string& path, bool prefix) {
    for (auto& entry : entries_) {
        if (entry.path == path && entry.prefix == prefix) {
            // Layers wrap the whole entry, so a method added now would end up inside layers
            // applied before it existed.
            if (!entry.layers.empty()) {
                throw base::Error(fmt::format("route {} was added to after a layer", path));
            }
            return entry;
        }
    }
    entries_.push_back(Entry{.path = path, .prefix = prefix});
    return entries_.back();
}

Router& Router::route(std::string path, std::string method, Handler handler) {
    auto& entry = entry_for(path, false);
    if (!entry.methods.emplace(std::move(method), std::move(handler)).second) {
        throw base::Error(fmt::format("route {} has that method already", path));
    }
    return *this;
}

Router& Router::nest(std::string prefix, Handler service) {
    entry_for(prefix, true).service = std::move(service);
    return *this;
}

Router& Router::layer(Layer layer) {
    for (auto& entry : entries_) {
        entry.layers.push_back(layer);
    }
    fallback_layers_.push_back(std::move(layer));
    return *this;
}

Router& Router::merge(Router other) {
    for (auto& entry : other.entries_) {
        // Only paths are compared, so an exact route here and a nested prefix there clash if they
        // are spelled alike. The other router's fallback layers are not taken over.
        for (const auto& mine : entries_) {
            if (mine.path == entry.path) {
                throw base::Error(fmt::format("route {} is on both routers", entry.path));
            }
        }
        entries_.push_back(std::move(entry));
    }
    return *this;
}

const Router::Entry* Router::find(const std::string& path) const {
    for (const auto& entry : entries_) {
        if (!entry.prefix && entry.path == path) {
            return &entry;
        }
    }
    // Exact routes have had their turn; among prefixes the first added wins, not the longest. The
    // added slash lets "/mcp" match "/mcp/x" but not "/mcpx".
    for (const auto& entry : entries_) {
        if (entry.prefix && (path == entry.path || path.starts_with(entry.path + "/"))) {
            return &entry;
        }
    }
    return nullptr;
}

asio::awaitable<Response> Router::handle(Request& request) const {
    const Entry* entry = find(request.path);
    if (entry == nullptr) {
        co_return co_await run_layers(fallback_layers_, fallback_layers_.size(), Handler(not_found), request);
    }
    const Handler choose = [entry](Request& inner) -> asio::awaitable<Response> {
        if (entry->prefix) {
            co_await read_body(inner);
            co_return co_await entry->service(inner);
        }
        auto found = entry->methods.find(inner.method);
        // The request's method stays "HEAD", so the GET handler can still tell the two apart.
        if (found == entry->methods.end() && inner.method == "HEAD") {
            found = entry->methods.find("GET");
        }
        if (found != entry->methods.end()) {
            co_await read_body(inner);
            co_return co_await found->second(inner);
        }
        // The map is sorted by method, so GET and POST routes give "GET, HEAD, POST".
        std::string allow;
        for (const auto& [method, handler] : entry->methods) {
            allow += allow.empty() ? method : ", " + method;
            if (method == "GET" && !entry->methods.contains("HEAD")) {
                allow += ", HEAD";
            }
        }
        Response response = Response::empty(405);
        response.headers.add("Allow", allow);
        co_return response;
    };
    co_return co_await run_layers(entry->layers, entry->layers.size(), choose, request);
}

}  // namespace net::server
